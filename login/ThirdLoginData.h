#pragma once

// The outside-account login payload, read without the login window, so that
// a fuzzer can take it alone: hexadecimal text of the DES cipher (key
// setting thirdLoginDataKey) of one account's JSON object.

#include "AccountInfo.h"

#include <optional>
#include <string>

// The bytes of hexadecimal text, two digits (either case) to a byte; nothing
// when a digit is missing at the end or a character is no hexadecimal digit.
std::optional<std::string> hexToBytes(const std::string& hex);

// Fills out from the payload; false, with out untouched, when the payload is
// not whole: not hexadecimal, not whole DES blocks, not a JSON object after
// decryption, or an object that readAccountRecord refuses.
bool decodeThirdLoginData(const char* payload, AccountInfo& out);
