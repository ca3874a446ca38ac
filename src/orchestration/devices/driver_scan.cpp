/*
 * Tries to load the library behind each registry entry that has one and collects the names of
 * those built for another architecture, with one line written per name however often the scan
 * runs.
 */
#include "orchestration/devices/driver_scan.h"

#include <mutex>

namespace zelkor {
namespace {

bool isFirstReportOf(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::scoped_lock lock(mutex);
    return reported.insert(name).second;
}

} // namespace

std::set<std::string> scanAsioDrivers(const DriverRegistry& registry,
                                      const std::function<void(const std::string&)>& writeLine) {
    std::set<std::string> hidden;
    for (const DriverRegistry::Entry& entry : registry.entries()) {
        const std::string path = entry.classId.empty() ? "" : registry.libraryPath(entry.classId);
        // A library that fails to load for some other reason stays on offer, as does an entry
        // without a path.
        if (path.empty() || registry.tryLoading(path) != DriverRegistry::Load::wrongArchitecture)
            continue;

        const std::string& name = entry.description.empty() ? entry.key : entry.description;
        hidden.insert(name);
        if (isFirstReportOf(name))
            writeLine("[asio] hiding '" + name +
                      "': driver DLL is built for another architecture and cannot load in this process (" + path + ")");
    }
    return hidden;
}

} // namespace zelkor
