// The runtime's handle, through which every entry point of the core finds its state.
#pragma once

namespace zuzarader {
struct ZuzaraderCore;
}

namespace zelkor {
using zuzarader::ZuzaraderCore;
}
