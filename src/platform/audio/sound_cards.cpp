#include "platform/audio/sound_cards.h"

// The header leaves `snd_lib_error_set_local` outside its own block of C linkage.
extern "C" {
#include <alsa/asoundlib.h>
}

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>

namespace zelkor::platform {
namespace {

std::string hintText(const void* hint, const char* field) {
    const std::unique_ptr<char, decltype(&free)> text(snd_device_name_get_hint(hint, field), free);
    return text ? text.get() : "";
}

bool leadsToCard(std::string_view id) {
    constexpr std::string_view kPrefixes[] = {"hw:", "front:", "hdmi:", "iec958:"};
    return std::ranges::any_of(kPrefixes, [&](std::string_view prefix) { return id.starts_with(prefix); });
}

/// A plug-in does not tell what lies beneath it, except in the text that describes the whole chain.
bool endsInNullPlugin(snd_pcm_t* pcm) {
    snd_output_t* output = nullptr;
    if (snd_output_buffer_open(&output) < 0)
        return false;
    snd_pcm_dump(pcm, output);
    char* text = nullptr;
    const size_t size = snd_output_buffer_string(output, &text);
    const bool found = std::string_view(text, size).find("Null PCM") != std::string_view::npos;
    snd_output_close(output);
    return found;
}

} // namespace

std::vector<std::string> soundCardDescriptions() {
    std::vector<std::string> descriptions;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return descriptions;

    for (void** hint = hints; *hint; ++hint) {
        const std::string id = hintText(*hint, "NAME");
        if (!leadsToCard(id))
            continue;
        std::string text = hintText(*hint, "DESC");
        for (size_t at; (at = text.find('\n')) != std::string::npos;)
            text.replace(at, 1, "; ");
        descriptions.push_back(text.empty() ? id : text);
    }
    snd_device_name_free_hint(hints);
    return descriptions;
}

bool defaultSoundDeviceWorks(bool forInput) {
    snd_pcm_t* pcm = nullptr;
    const int error =
        snd_pcm_open(&pcm, "default", forInput ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error < 0)
        return error == -EBUSY;
    const bool paced = !endsInNullPlugin(pcm);
    snd_pcm_close(pcm);
    return paced;
}

std::string soundCardFingerprint() {
    // A card's nodes appear a moment before the user is given access to them, so both count.
    std::set<std::string> nodes;
    std::error_code error;
    for (std::filesystem::directory_iterator node("/dev/snd", error), end; !error && node != end; node.increment(error))
        if (access(node->path().c_str(), R_OK) == 0)
            nodes.insert(node->path().filename());

    std::string fingerprint;
    for (const std::string& node : nodes)
        fingerprint += node + ' ';
    return fingerprint;
}

bool midiSequencerWorks() {
    // Looking at the node first spares a machine without one the reading of ALSA's configuration.
    if (access("/dev/snd/seq", R_OK | W_OK) != 0)
        return false;
    const auto previous = snd_lib_error_set_local([](const char*, int, const char*, int, const char*, va_list) {});
    snd_seq_t* sequencer = nullptr;
    const bool works = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) == 0;
    if (works)
        snd_seq_close(sequencer);
    snd_lib_error_set_local(previous);
    return works;
}

} // namespace zelkor::platform
