// A cheap first look for game controllers.
#pragma once

namespace zelkor::platform {

/// Whether the user may read any input device at all. A desktop grants that for controllers, and not for keyboards.
bool mayHaveGameControllers();

} // namespace zelkor::platform
