#include "platform/input_devices.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace zelkor::platform {
namespace {

enum class Nodes { none, unreadable, readable };

Nodes lookForNodes(const std::string& root) {
    glob_t nodes{};
    glob((root + "/dev/{input/event,input/js,hidraw}*").c_str(), GLOB_BRACE | GLOB_NOSORT, nullptr, &nodes);
    const bool readable = std::any_of(nodes.gl_pathv, nodes.gl_pathv + nodes.gl_pathc,
                                      [](const char* path) { return access(path, R_OK) == 0; });
    const bool any = nodes.gl_pathc > 0;
    globfree(&nodes);
    return readable ? Nodes::readable : any ? Nodes::unreadable : Nodes::none;
}

/// When the two directories last changed; a directory that is not there counts as changed at 0.
std::optional<std::array<timespec, 2>> directoriesChanged(const std::string& root) {
    std::array<timespec, 2> times{};
    const std::string directories[] = {root + "/dev", root + "/dev/input"};
    for (size_t i = 0; i < times.size(); ++i)
        if (struct stat status{}; stat(directories[i].c_str(), &status) == 0)
            times[i] = status.st_mtim;
    // A directory's time comes from a coarse clock, so a node made just after the look may leave it as it was. A
    // time that is not safely past says nothing.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (std::ranges::any_of(times, [&](const timespec& time) { return now.tv_sec - time.tv_sec < 2; }))
        return {};
    return times;
}

bool same(const std::array<timespec, 2>& a, const std::array<timespec, 2>& b) {
    return std::ranges::equal(
        a, b, [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; });
}

} // namespace

bool InputDeviceWatch::mayHaveGameControllers() {
    const std::optional<std::array<timespec, 2>> changed = directoriesChanged(mRoot);
    if (changed && mEmptyAsOf && same(*changed, *mEmptyAsOf))
        return false;
    // Permissions may come after a node, and change no directory, so only a look that found no node at all counts.
    const Nodes found = lookForNodes(mRoot);
    mEmptyAsOf = found == Nodes::none ? changed : std::nullopt;
    return found == Nodes::readable;
}

} // namespace zelkor::platform
