/*
 * Builds the help text from a fixed template and a block of lines generated from the engine's
 * option table. `engineOptionUsage` makes the block and `usageText` puts it and the program's name
 * into the template. Options in the table thus appear in the help without an edit here, while the
 * other flags are written out by hand and have to be kept in step with the parser.
 */
#include "engine/options.h"
#include "host/command_line.h"
#include "zuzarader/base/text.h"

namespace zelkor {
namespace {

// This is a format string with four `%s` places: the name, the name again, the engine's options,
// and the name as the default of `--app-name`. A percent sign meant as text would have to be
// written twice. The third place shares its line with `-B` because each generated line brings its
// own newline; a break after it would leave a blank line in the list. As a raw string it prints
// the backslashes of the pipe path as they stand.
constexpr const char* kUsage = R"usage(%s — audio runtime

Usage: %s [options]

  -u <port>    UDP port (default: 57110; 0 = no UDP port and no SHM segment)
  -S <rate>    Sample rate (default: 48000, or the device's own if it
               does not offer that)
  -Z <size>    Hardware buffer size (default: auto, the device's smallest
               of 128 or more)
  -z <size>    DSP control block size, 32-1024 (default: auto, the device
               buffer when it is 32-128, else 128)
  -i <num>     Input channels (default: device max; 0 = disable)
  -o <num>     Output channels (default: device max)
%s  -B <addr>    Bind address (default: 127.0.0.1; 0.0.0.0 = every IPv4
               interface)
  -H <name>    Audio device, for output and input; -H <in> <out> names
               each. The output is a fuzzy match on 'Driver : Device';
               __system__ follows the system default output
  -v           Print version and exit
  -h, --help   Print this help and exit
  --default-bpm <n>  Opening session tempo (default 120)
  --app-name <name>  Name published to OS audio/MIDI registries
                     (PipeWire, ALSA seq, Link; default: %s)
  --audio-driver <name>  Driver to boot on (e.g. CoreAudio, Windows Audio,
                     ASIO, PipeWire, ALSA)
  --list-devices     List audio devices and exit
  -U -R -l -I -O <value>  Morvath's; accepted and ignored

Command transport (pick exactly one). Every transport asks the client
for the per-boot secret, which this process reads from its stdin at
boot: 64 hex digits and a newline, written by whoever launched it.
Nothing starts without it. The cue server and outbound OSC are
unaffected. -u <port> names the SHM segment (and its attach endpoint);
-u 0 means no segment:
  --tcp <port>        TCP, OSC framed by a 4-byte big-endian length
                      (respects -B); one client at a time
  --uds <path>        Unix socket, stream (macOS/Linux; file 0600)
  --pipe <name>       Named pipe (Windows; owner-only DACL)
  --shm-commands      SHM segment's peer command plane (one trusted
                      co-located peer; requires -u > 0)
  --assets-mb <n>      The assets area lane a client loads samples and other
                      assets into, in MB, 1-3072 (default 512). Address
                      space, not memory: pages are committed as they are
                      written.

Shared memory (needs -u > 0). The segment is anonymous; readers get
it from the attach endpoint, a Unix socket (macOS/Linux) or named
pipe (Windows) serving this user only:
  --shm-endpoint <path|pipe>  Where to serve it (default:
                      zuzarader-shm-<port>.sock in XDG_RUNTIME_DIR,
                      else TMPDIR, else /tmp with the uid in the name;
                      \\.\pipe\zuzarader-shm-<port> on Windows)

  --headless   No audio device; timer-driven render (CI/tests)
  --render-on-request  No audio device and no timer. Renders only when a
               client sends /zuzarader/render <frames>; the clock counts
               rendered frames, so the same commands give the same audio
               on any machine (tests)
  --exit-when-stdin-closes  Shut down, as on /quit, when stdin ends: for
               a launcher that keeps its end of the pipe open while the
               server should run

An unknown flag is reported in the log and skipped.

)usage";

std::string engineOptionUsage() {
    std::string lines;
    // The lines come out in the order of the table.
    for (const engine::EngineOptionRow& row : engine::kEngineOptions) {
        // The host turns this one on, whatever the engine's own default.
        const bool loadsDefinitions = row.value == &engine::EngineOptionValues::loadGraphDefs;
        // A row without a letter has no flag to show and is left out. A row with the letter `n`,
        // the description `Nodes` and a default of 1024 would give `-n <num>     Nodes (default:
        // 1024)`. The exception for the definitions goes by the row's member pointer and not by
        // its letter, so it survives a change of letter.
        if (row.shortName)
            lines += formatText("  -%c <num>     %s (default: %u)\n", row.shortName, row.description,
                                loadsDefinitions ? 1 : row.defaultValue());
    }
    return lines;
}

} // namespace

// The arguments must follow the order of the places in `kUsage`. The string behind `c_str()` is a
// temporary that lives until the whole call has ended, so the pointer holds while the text is
// formatted.
std::string usageText(const char* appName) {
    return formatText(kUsage, appName, appName, engineOptionUsage().c_str(), appName);
}

} // namespace zelkor
