// The installer's journal beside the staging folder: read whole or
// refused, and what is read is a state both programs know, for a root.

#include "FuzzPromise.h"

#include <UpdateFormats.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Feeds raw bytes to readJournal and checks each field of an accepted journal on its own: state,
// root, count of tries and tag. The journal then goes through journalText and back. A refusal must
// carry a reason and ends the run there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const updatefiles::Read<updatefiles::UpdateJournal> read = updatefiles::readJournal(text);
    if (!read.ok()) {
        FUZZ_PROMISE(!read.reason().empty(), "a refused journal has a reason");
        return 0;
    }
    const updatefiles::UpdateJournal& journal = read.value();
    FUZZ_PROMISE(journal.state == updatefiles::kJournalHandedOver || journal.state == updatefiles::kJournalApplying
                     || journal.state == updatefiles::kJournalFailed || journal.state == updatefiles::kJournalRollingBack,
                 "an accepted journal names a known state");
    FUZZ_PROMISE(!journal.root.empty(), "an accepted journal names its root");
    FUZZ_PROMISE(journal.resumed >= 0 && journal.resumed <= 9999, "the count of tries is a small number");
    // The tag is optional: empty passes, otherwise it takes exactly 16 characters from 0-9 and
    // a-f. Upper-case hex, a slash or a dot fails.
    FUZZ_PROMISE(journal.tag.empty()
                     || (journal.tag.size() == 16 && journal.tag.find_first_not_of("0123456789abcdef") == std::string::npos),
                 "a tag is 16 hex digits: part of a file name, never a path");
    // Both sides are compared as journalText output, so the second writing must match the first
    // byte for byte.
    const auto reread = updatefiles::readJournal(updatefiles::journalText(journal));
    FUZZ_PROMISE(reread.ok() && updatefiles::journalText(reread.value()) == updatefiles::journalText(journal),
                 "an accepted journal written out reads the same");
    return 0;
}
