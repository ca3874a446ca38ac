// Answers the verbs that concern the engine as a whole, and every verb that no other control takes.
//
// Verbs are added during bring-up and run on the control drain's thread; "/zuzarader/render" may also run on the thread
// that wrote it (`ControlPlane::allowAtOnce`). One that touches a device or takes long posts a job to the device lane
// and answers from there.
#pragma once

#include "core/osc_message.h"
#include "core/route_table.h"

namespace zelkor {

struct EngineParts;

class EngineControl {
public:
    using Verb = std::function<void(int32_t source, const OscMessage& request)>;

    explicit EngineControl(EngineParts& parts);

    /// `address` is matched whole, and must stay: a literal. The verb is given well-formed messages only.
    void addVerb(std::string_view address, Verb verb) { mVerbs.emplace_back(address, std::move(verb)); }

    /// False for a message that is not under "/zuzarader/".
    bool handleEngineCommand(const DrainCallCtx& call, Bytes message);

private:
    bool runVerb(int32_t source, const OscMessage& request);
    /// "/zuzarader/error" "unknown zuzarader verb".
    void rejectUnknownVerb(int32_t source, Bytes message) const;
    void logMalformed(const OscMessage& request, const char* fault) const;
    void subscribe(int32_t source);
    /// The state and the audio source, to one client.
    void sendStateSnapshot(int32_t source) const;
    void render(int32_t source, const OscMessage& request);
    /// On the device lane.
    void answerRender(int32_t source, Bytes reply);

    EngineParts& mParts;
    std::vector<std::pair<std::string_view, Verb>> mVerbs;
};

} // namespace zelkor
