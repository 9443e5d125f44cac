/*
 * Starts a PulseAudio process with a generated script and points this process's environment at its
 * socket. The constructor writes the script, launches the server, waits until pactl gets an answer
 * and then switches the variables; the destructor puts them back before ending the server.
 * playTone() makes a sound file in the same folder and plays it through that socket.
 */
#include "PulseServer.h"

#include <cstdlib>
#include <fstream>

namespace quorvel::test {
namespace {

// An unset variable gives nullopt and an empty one an empty string, so restore() can bring back
// either state exactly.
std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace

PulseServer::PulseServer()
    : dir_("quorvel-pulse")
{
    const std::string runtime = dir_.path() + "/runtime";
    const std::string socket = runtime + "/native";
    address_ = "unix:" + socket;
    runCommand({"mkdir", "-p", runtime, dir_.path() + "/state"});

    const std::string config = dir_.path() + "/server.pa";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the server reads it.
    std::ofstream(config) << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
                          << "load-module module-null-sink sink_name=" << kSinkName << "\n"
                          << "load-module module-null-source source_name=" << kSourceName << "\n"
                          << "set-default-sink " << kSinkName << "\n"
                          << "set-default-source " << kSourceName << "\n";

    // Its own runtime, state and home folders: nothing of the user's sound
    // server is touched, and parallel tests each get their own server.
    const std::map<std::string, std::string> env = {
        {"PULSE_RUNTIME_PATH", runtime},
        {"PULSE_STATE_PATH", dir_.path() + "/state"},
        {"HOME", dir_.path()},
        {"XDG_CONFIG_HOME", dir_.path() + "/config"},
        {"XDG_RUNTIME_DIR", runtime},
    };
    // -n skips the default startup script, leaving only the modules loaded by the one given with
    // -F.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--disallow-exit", "--log-target=stderr", "-F", config},
        env, dir_.path() + "/server.log");

    // A server that doesn't answer in time throws nothing: ready_ stays false, and tests have to
    // ask ready().
    ready_ = waitUntil(
        [&] {
            return server_->running() && runCommand({"pactl", "--server=" + address_, "info"}, nullptr, 5000ms) == 0;
        },
        15000ms, 100ms);

    // Saved before the variables are overwritten below.
    oldServer_ = environment("PULSE_SERVER");
    oldRuntime_ = environment("PULSE_RUNTIME_PATH");
    ::setenv("PULSE_SERVER", address_.c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
}

PulseServer::~PulseServer()
{
    restore("PULSE_SERVER", oldServer_);
    restore("PULSE_RUNTIME_PATH", oldRuntime_);
    server_.reset();
}

std::unique_ptr<ChildProcess> PulseServer::playTone(double seconds, int frequency) const
{
    const std::string wav = dir_.path() + "/tone-" + std::to_string(frequency) + ".wav";
    // ffmpeg finishes the whole file before playback begins. Each frequency has one file, which a
    // later call with the same frequency overwrites.
    runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=" +
                    std::to_string(seconds) + ",volume=4",
                "-ac", "2", wav});
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"paplay", "--server=" + address_, "--device=" + std::string(kSinkName), wav},
        std::map<std::string, std::string>{{"PULSE_SERVER", address_}});
}

} // namespace quorvel::test
