// The verbs under "/zuzarader/osc/": sending packets to other programs, and the cue server that hears from them.
//
// Verbs run on the control drain's thread, which a send to a new host name holds until the name is resolved. Cues are
// forwarded on the cue server's own threads.
#pragma once

#include "core/osc_egress.h"
#include "core/osc_message.h"
#include "core/route_table.h"
#include "zuzarader/osc_net/osc_net.h"
#include "zuzarader/sinks/sinks.h"

namespace zelkor {

struct PerformanceMetrics;

class OscControl {
public:
    explicit OscControl(OscEgress& egress) : mEgress(egress) {}

    /// The metrics must stay until `stop`, which ends the cue threads.
    void init(PerformanceMetrics& metrics, zuzarader::SinkService* sinks);
    void stop() { mNet.reset(); }

    /// False for a message that is not one of these verbs' kind.
    bool handleCommand(const DrainCallCtx& call, Bytes message);

private:
    struct Verb;
    static const Verb kVerbs[];

    void send(const DrainCallCtx& call, const OscMessage& request);
    void configureCueServer(const DrainCallCtx& call, const OscMessage& request);
    void setCuesOn(const DrainCallCtx& call, const OscMessage& request);
    void setLoopback(const DrainCallCtx& call, const OscMessage& request);
    void limitCues(const DrainCallCtx& call, const OscMessage& request);

    /// One sink for each host and port, added on first use and never removed. 0 when none can be made.
    zuzarader::SinkId sinkFor(const std::string& host, int32_t port);
    std::string whyRefused(zuzarader::SinkId sink, Bytes packet);
    void applyCueServer();

    OscEgress& mEgress;
    zuzarader::SinkService* mSinks = nullptr;
    zuzarader::OscNetHandle mNet;
    /// What the cue server is to do. Written by the drain's thread only.
    struct CueServerSettings {
        int32_t cuePort = 0; ///< Below 1 the server stays stopped.
        bool cueLoopback = true;
        bool cuesOn = false; ///< Accepted cues go to the subscribed client.
    } mCueServer;
};

} // namespace zelkor
