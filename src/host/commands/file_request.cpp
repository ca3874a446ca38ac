/*
 * Turns a packet into a `FileRequest`. The address picks a row of `kFileVerbs`, whose kind decides
 * which arguments are required and which options `readOptions` looks for; channels and a
 * completion message come after them. Strings and blobs are copied, so the request can outlive the
 * packet.
 */
#include "host/commands/file_request.h"

#include "core/osc_message.h"

namespace zelkor {
namespace {

using enum FileRequestKind;

struct FileVerb {
    std::string_view address;
    FileRequestKind kind;
    // Integers after the options are then a list of channels.
    bool selectsChannels = false;
};

constexpr FileVerb kFileVerbs[] = {
    {"/b_allocRead", allocRead},
    {"/b_allocReadChannel", allocRead, true},
    {"/b_read", read},
    {"/b_readChannel", read, true},
    {"/b_write", write},
    {"/d_load", load},
    {"/d_loadDir", loadDirectory},
};

/// An optional argument that is missing or of another type keeps its default, and is offered to the next rule.
void readOptions(OscArguments& arguments, FileRequest& request) {
    if (request.kind == allocRead) {
        arguments.read(request.startFrame, request.numFrames);
    } else if (request.kind == read) {
        arguments.read(request.startFrame, request.numFrames, request.bufStartFrame, request.leaveOpen);
    } else if (request.kind == write) {
        std::string_view header = request.headerFormat, samples = request.sampleFormat;
        // After the path, "wav" and 1000 set the header and leave the sample format at "int16",
        // and 1000 is then read as `numFrames`.
        arguments.read(header, samples);
        request.headerFormat = header;
        request.sampleFormat = samples;
        arguments.read(request.numFrames, request.bufStartFrame, request.leaveOpen);
    }
}

} // namespace

std::optional<FileRequest> parseFileRequest(Bytes packet, int32_t source) {
    const FileVerb* verb = std::ranges::find(kFileVerbs, oscAddress(packet), &FileVerb::address);
    if (verb == std::end(kFileVerbs))
        return std::nullopt;

    FileRequest request{verb->kind, {source, verb->address}};
    OscArguments arguments = OscMessage(packet).arguments();
    const bool onBuffer = verb->kind != load && verb->kind != loadDirectory;
    std::string_view path;
    if ((onBuffer && !arguments.read(request.requester.bufnum.emplace())) || !arguments.read(path))
        return std::nullopt;
    request.path = path;

    readOptions(arguments, request);
    // Stops at the first argument that is no integer, so a completion blob is left for the next
    // step. The numbers are not checked against the file here.
    for (int32_t channel; verb->selectsChannels && arguments.read(channel);)
        request.channels.push_back(channel);
    if (Bytes completion; arguments.read(completion))
        request.requester.completion.assign(completion.begin(), completion.end());
    return request;
}

} // namespace zelkor
