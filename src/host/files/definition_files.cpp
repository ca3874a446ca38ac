/*
 * Decides where synth definitions are looked for and which files count as such. The environment
 * gives the boot folders, while a path from a caller names a folder tree, a wildcard in one folder
 * or a single file. Both kinds of search go through `findDefinitions`, which differs only in the
 * iterator it is given.
 */
#include "host/files/definition_files.h"

#include "platform/file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace zelkor {
namespace {

namespace fs = std::filesystem;

template <class FolderIterator>
std::vector<std::string> findDefinitions(const fs::path& folder, std::string_view pattern) {
    std::vector<std::string> paths;
    std::error_code error;
    FolderIterator entry(folder, fs::directory_options::skip_permission_denied, error);
    // `increment` reports through `error` where `++` would throw. An error ends the walk, and the
    // paths found so far are kept.
    for (; !error && entry != FolderIterator(); entry.increment(error)) {
        std::error_code ignored;
        const fs::path& path = entry->path();
        if (path.extension() == ".kvsyndef" && matchWildcard(pattern, path.filename().string()) &&
            entry->is_regular_file(ignored))
            paths.push_back(path.string());
    }
    // Directory iteration has no specified order.
    std::ranges::sort(paths);
    return paths;
}

} // namespace

std::vector<std::string> synthDefinitionFolders() {
    std::vector<std::string> folders;
    // Once set, the variable replaces the default folder, even when it is empty and so yields no
    // folders. "a;;b" gives a and b.
    if (const char* list = std::getenv("KV_SYNTHDEF_PATH")) {
        std::istringstream pieces(list);
        for (std::string folder; std::getline(pieces, folder, ';');)
            if (!folder.empty())
                folders.push_back(folder);
        return folders;
    }

    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty variable counts as unset.
    const fs::path base = dataHome && *dataHome ? dataHome : platform::userDataFolder();
    if (!base.empty())
        folders.push_back((base / "Korvalen" / "synthdefs").string());
    return folders;
}

std::vector<std::string> listDefinitionFiles(const std::string& path, bool directory) {
    if (directory)
        return findDefinitions<fs::recursive_directory_iterator>(path, "*");

    const fs::path file = path;
    // Wildcards work in the last component alone: "defs/ba*" searches defs itself, not the folders
    // below it.
    if (const std::string name = file.filename().string(); name.find_first_of("*?") != std::string::npos)
        return findDefinitions<fs::directory_iterator>(file.has_parent_path() ? file.parent_path() : ".", name);

    std::error_code ignored;
    return fs::is_regular_file(file, ignored) ? std::vector{path} : std::vector<std::string>();
}

bool matchWildcard(std::string_view pattern, std::string_view name) {
    // Only the latest star ever has to give way, so no pattern costs more than its length times the name's.
    constexpr size_t kNoStar = std::string_view::npos;
    size_t afterStar = kNoStar;
    size_t starEnd = 0;
    size_t p = 0;
    for (size_t n = 0; n < name.size();) {
        // Tested before the literal match, so that a star in the pattern stays a wildcard even
        // where the name has a star too.
        if (p < pattern.size() && pattern[p] == '*') {
            afterStar = ++p;
            starEnd = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (afterStar != kNoStar) {
            // Lets the star take one more byte and tries again behind it. For "*ab" and "aab", the
            // b fails at the second a, the star takes the first a, and "ab" then matches.
            p = afterStar;
            n = ++starEnd;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern must be stars, which match nothing: "a*"
    // fits "a", but "ab" does not.
    return pattern.find_first_not_of('*', p) == std::string_view::npos;
}

} // namespace zelkor
