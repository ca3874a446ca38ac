// The commands that set, map and read the controls of synths.
#include "engine/commands/handlers.h"
#include "engine/commands/node_ref.h"
#include "engine/commands/run.h"
#include "engine/controls.h"
#include "engine/node_functions.h"
#include "zuzarader/base/saturate.h"

namespace zelkor::engine {
namespace {

using MapControl = void(Node&, const ControlRef&, int32_t bus);

/// The most controls that any synth at or below `root` has. It bounds the work of a run whatever count a client sends.
size_t controlSpan(Node& root) {
    // A tree without synths gives 0, and then the runs on it touch nothing.
    size_t span = 0;
    for (Node* node = &root; node; node = Node_NextBelow(*node, root))
        if (const Graph* graph = asSynth(node))
            span = std::max(span, graph->mControls.size());
    return span;
}

/// Calls `action(control, distance from first)` for those of `count` controls that lie within `span`.
template <class Action>
void forEachControl(const ControlRef& first, int32_t count, size_t span, Action action) {
    // First index 2, count 5 and span 4 give controls 2 and 3, at distances 0 and 1. The distance
    // is taken from the unclipped first index, so a control keeps its own bus even when the front
    // of a run is cut off.
    const Run run = Run{first.index, count}.clippedTo(span);
    for (int32_t i = run.first; i < run.end(); ++i)
        action(first + (i - first.index), i - first.index);
}

/// Maps controls to consecutive buses. From bus -1 it unmaps them all.
void mapRun(Node& node, const ControlRef& first, int32_t count, size_t span, int32_t firstBus, MapControl* map) {
    // The sum is made in 64 bits and saturated, so a run at the top of the range stays at
    // 2147483647 and does not wrap to a negative bus. Bus -1 is passed on unchanged, since adding
    // the distance would turn it into buses 0, 1 and so on.
    forEachControl(first, count, span, [&](const ControlRef& control, int64_t distance) {
        map(node, control, firstBus == -1 ? -1 : saturate<int32_t>(firstBus + distance));
    });
}

/// One value, or all the values of an array, for consecutive controls.
void setValueOrArray(Node& node, ControlRef control, OscArgReader& args) {
    // Counts the open brackets. A plain value leaves it at 0 and ends the loop after one pass; the
    // tags [ff] take it to 1 and back to 0, with two controls set on the way. Nested arrays are
    // flattened, and an array without its end stops with the arguments.
    int32_t depth = 0;
    do {
        const char tag = args.isTyped() ? args.nextTag() : 'f';
        if (tag == 'f' || tag == 'i') {
            Node_SetControl(node, control, args.getFloat());
            ++control.offset;
        } else if (tag == 's') {
            const std::string_view text = *args.getString();
            Node_MapControlByText(node, control, text);
            // Only a text that begins with c or a takes up a control. After another text the next
            // value goes to the same control.
            control.offset += text.starts_with('c') || text.starts_with('a');
        } else {
            depth += (tag == '[') - (tag == ']');
            args.skip();
        }
    } while (depth != 0 && args.hasMore());
}

Error mapEach(Request& request, MapControl* map) {
    Node* node = Cmd_ReadNodeRef(request);
    if (!node)
        return Error::nodeNotFound;
    // A pair takes at least 8 bytes, 4 for the control and 4 for the bus, so a lone index at the
    // end is ignored.
    while (request.args.hasMore(8)) {
        const ControlRef control = readControlRef(request.args);
        map(*node, control, request.args.getInt());
    }
    return Error::none;
}

Error mapRuns(Request& request, MapControl* map) {
    Node* node = Cmd_ReadNodeRef(request);
    if (!node)
        return Error::nodeNotFound;
    for (const size_t span = controlSpan(*node); request.args.hasMore(12);) {
        const ControlRef first = readControlRef(request.args);
        // Read before the call, not within it: the count follows the bus in the message, and C++
        // does not fix the order in which a call's arguments are evaluated.
        const int32_t firstBus = request.args.getInt();
        mapRun(*node, first, request.args.getInt(), span, firstBus, map);
    }
    return Error::none;
}

/// Gives a control back as the client named it.
void addControlRef(OscWriter& reply, const ControlRef& control) {
    if (control.name)
        reply.add(*control.name);
    else
        reply.add(control.index);
}

/// Also for a mapped control this is the value that it was last set to. A missing control has the value 0.
float storedValue(const Graph& graph, const ControlRef& ref) {
    const Control* control = Graph_FindControl(graph, ref);
    return control ? control->mValue : 0;
}

} // namespace

Error Cmd_n_set(Request& request) {
    Node* node = Cmd_ReadNodeRef(request);
    if (!node)
        return Error::nodeNotFound;
    while (request.args.hasMore(8))
        setValueOrArray(*node, readControlRef(request.args), request.args);
    return Error::none;
}

Error Cmd_n_setn(Request& request) {
    Node* node = Cmd_ReadNodeRef(request);
    if (!node)
        return Error::nodeNotFound;
    for (OscArgReader& args = request.args; args.hasMore();) {
        ControlRef control = readControlRef(args);
        // The offset doubles as the counter, so index 2 with count 3 sets controls 2, 3 and 4. The
        // values present bound the work, whatever the count says, and a count of 0 or less takes
        // none. Unlike in /n_set, each text moves on by one control.
        for (const int32_t count = args.getInt(); control.offset < count && args.hasMore(); ++control.offset) {
            if (args.nextTag() == 's')
                Node_MapControlByText(*node, control, *args.getString());
            else
                Node_SetControl(*node, control, args.getFloat());
        }
    }
    return Error::none;
}

Error Cmd_n_fill(Request& request) {
    Node* node = Cmd_ReadNodeRef(request);
    if (!node)
        return Error::nodeNotFound;
    const size_t span = controlSpan(*node);
    for (OscArgReader& args = request.args; args.hasMore(12);) {
        const ControlRef first = readControlRef(args);
        const int32_t count = args.getInt();
        const float value = args.getFloat();
        forEachControl(first, count, span,
                       [&](const ControlRef& control, int32_t) { Node_SetControl(*node, control, value); });

        const std::string_view mapping = args.nextTag() == 's' ? *args.getString() : "";
        // A text such as c5 maps the run that was just filled: controls 2, 3 and 4 go to buses 5,
        // 6 and 7.
        if (mapping.starts_with('c'))
            mapRun(*node, first, count, span, parse_decimal_saturated(mapping.substr(1)), Node_MapControl);
    }
    return Error::none;
}

Error Cmd_n_map(Request& request) { return mapEach(request, Node_MapControl); }
Error Cmd_n_mapa(Request& request) { return mapEach(request, Node_MapAudioControl); }
Error Cmd_n_mapn(Request& request) { return mapRuns(request, Node_MapControl); }
Error Cmd_n_mapan(Request& request) { return mapRuns(request, Node_MapAudioControl); }

Error Cmd_s_get(Request& request) {
    const Graph* graph = Cmd_ReadSynthRef(request);
    if (!graph)
        return Error::nodeNotFound;
    LargeReply reply("/n_set", graph->mID);
    while (request.args.hasMore(4)) {
        const ControlRef control = readControlRef(request.args);
        addControlRef(reply.writer(), control);
        reply.add(storedValue(*graph, control));
    }
    return request.answer(reply.writer());
}

Error Cmd_s_getn(Request& request) {
    const Graph* graph = Cmd_ReadSynthRef(request);
    if (!graph)
        return Error::nodeNotFound;
    LargeReply reply("/n_setn", graph->mID);
    int64_t total = 0;
    while (request.args.hasMore()) {
        const ControlRef first = readControlRef(request.args);
        const int32_t count = request.args.getInt();
        // The cast turns a negative count into a huge one, -1 into 4294967295, so one test refuses
        // both. A run may still pass the last control, and the values there are sent as 0.
        if (static_cast<uint32_t>(count) > graph->mControls.size())
            return Error::indexOutOfRange;
        total += count;
        addControlRef(reply.writer(), first);
        reply.add(count);
        for (int32_t i = 0; i < count && !reply.writer().overflowed(); ++i)
            reply.add(storedValue(*graph, first + i));
    }
    // The limit holds for the sum of all runs, which is why the total has 64 bits. Past it no
    // reply is sent.
    if (total > kMaxQueriedValues)
        return Error::failed;
    return request.answer(reply.writer());
}

} // namespace zelkor::engine
