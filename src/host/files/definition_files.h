// Finds synth-definition files. Any thread that can wait for the disk may call; what cannot be listed is left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelkor {

/// The folders whose definitions are loaded at boot, in order, as the environment names them.
std::vector<std::string> synthDefinitionFolders();

/// With `directory`, every definition file in or below the folder at `path`. Without it, the file at `path` whatever
/// its extension, or the definition files that match when its last component has a wildcard. Sorted bytewise.
std::vector<std::string> listDefinitionFiles(const std::string& path, bool directory);

/// `*` matches any run of bytes and `?` any one byte. Case counts.
bool matchWildcard(std::string_view pattern, std::string_view name);

} // namespace zelkor
