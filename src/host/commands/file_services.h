// What every file verb works with.
#pragma once

#include "host/commands/engine_steps.h"
#include "host/commands/file_worker.h"

namespace zelkor {

// Members are built in the order declared, so `steps` can refer to `responder`. The worker comes
// last and is destroyed first, which joins its thread while the rest still exists.
struct FileServices {
    FileServices(ClientBoundary* engine, IOscTransport& transport, bool ownThread)
        : boundary(engine),
          responder(engine, transport),
          assets(engine, BoundaryRegion::assetsLane),
          returns(engine, BoundaryRegion::returnsLane),
          steps(engine, responder),
          worker(ownThread) {}

    ClientBoundary* const boundary;
    Responder responder;
    Lane assets;
    Lane returns;
    EngineSteps steps;
    FileWorker worker;
};

} // namespace zelkor
