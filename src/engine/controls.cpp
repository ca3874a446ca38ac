/*
 * Finds the controls of synths and points each at its own value or at a bus. Setting and mapping
 * both end in changeControl, which walks the tree from the given node and changes the control
 * wherever a synth has it. The readers of command arguments turn numbers into settings and texts
 * into mappings through those same functions. Throughout, a control's source and its kind of
 * mapping change together: without a mapping the source is the control's own value, otherwise it
 * lies on a bus.
 */
#include "engine/controls.h"

#include "engine/graph_functions.h"
#include "engine/node_functions.h"
#include "engine/osc_arg_reader.h"

namespace zelkor::engine {
namespace {

/// Applies `change` to the control in the synth, or in every synth below the group.
template <class Change>
void changeControl(Node& top, const ControlRef& reference, const Change& change) {
    // Starts with the top node itself, so a single synth and a group take the same path. Groups
    // are passed over, but the walk still goes on below them.
    for (Node* node = &top; node; node = Node_NextBelow(*node, top)) {
        auto* graph = node->mIsGroup ? nullptr : static_cast<Graph*>(node);
        if (Control* control = graph ? Graph_FindControl(*graph, reference) : nullptr) {
            // Noted beforehand, because the change overwrites it. The call below follows only when
            // the control gains or loses a mapping, not when it moves from one bus to another.
            const bool wasMapped = control->mMap != ControlMap::none;
            change(*control);
            if (wasMapped != (control->mMap != ControlMap::none))
                Graph_SetFolded(*graph, true);
        }
    }
}

// The source then points into the control itself, so a control must not be moved or copied in
// memory without setting it anew.
void unmap(Control& control) {
    control.mSource = &control.mValue;
    control.mMap = ControlMap::none;
}

void mapControl(Node& node, const ControlRef& reference, ControlMap map, int32_t bus) {
    if (bus < 0)
        return changeControl(node, reference, unmap);

    const World& world = *node.mWorld;
    const bool audio = map == ControlMap::audioBus;
    // The bus is not negative by now, so the cast keeps its value.
    if (static_cast<uint32_t>(bus) >= (audio ? world.mNumAudioBusChannels : world.mNumControlBusChannels))
        return;
    // An audio bus takes one block of floats and a control bus a single one: with blocks of 64,
    // audio bus 3 begins at float 192.
    const float* source =
        audio ? world.mAudioBus + static_cast<size_t>(bus) * world.mBlockSize : world.mControlBus + bus;
    changeControl(node, reference, [=](Control& control) {
        // The control's own value is kept through the mapping, and is what it returns to when the
        // mapping ends.
        control = {source, control.mValue, static_cast<uint32_t>(bus), map};
    });
}

void applyValueOrMapping(Graph& graph, const ControlRef& control, OscArgReader& arguments) {
    if (arguments.nextTag() == 's')
        Node_MapControlByText(graph, control, arguments.getString().value_or(""));
    else
        Node_SetControl(graph, control, arguments.getFloat());
}

// Takes a control and then one value or a bracketed array, whose values go to successive offsets.
// For [ 0.1 0.2 ] the opening bracket raises the depth to 1, the values go to offsets 0 and 1, and
// the closing bracket brings the depth back to 0, which ends the loop. A plain value leaves the
// depth at 0 and ends it after one pass.
void applyPair(Graph& graph, OscArgReader& arguments) {
    ControlRef control = readControlRef(arguments);
    int depth = 0;
    do {
        // A message without type tags cannot say what it holds, so its values are taken as floats.
        const char tag = arguments.isTyped() ? arguments.nextTag() : 'f';
        if (tag == 'f' || tag == 'i' || tag == 's')
            applyValueOrMapping(graph, control, arguments);
        else
            arguments.skip();
        depth += (tag == '[') - (tag == ']');
        // An argument of a type that is skipped still uses up an offset, so the values after it
        // keep their places.
        control.offset += tag != '[';
    } while (depth != 0 && arguments.hasMore());
}

void applyCountedRun(Graph& graph, OscArgReader& arguments) {
    const ControlRef control = readControlRef(arguments);
    const int32_t count = arguments.getInt();
    // Ends early when the arguments run out, whatever count was claimed. A negative count sets
    // nothing.
    for (int32_t i = 0; i < count && arguments.hasMore(); ++i)
        applyValueOrMapping(graph, control + i, arguments);
}

} // namespace

int32_t parse_decimal_saturated(std::string_view text) {
    if (text.empty())
        return -1;
    int64_t value = 0;
    // Capped after every digit, so the product stays far within 64 bits however long the text is.
    // "12x" gives 12, and "99999999999" gives 2147483647 and does not wrap round to a small bus
    // number.
    for (const char digit : text.substr(0, text.find_first_not_of("0123456789")))
        value = std::min<int64_t>(value * 10 + (digit - '0'), INT32_MAX);
    return static_cast<int32_t>(value);
}

// The name is a view of text held elsewhere, so the reference must not be kept longer than that
// text.
ControlRef readControlRef(OscArgReader& arguments) {
    if (arguments.nextTag() == 's')
        return {.name = arguments.getStringChecked().value_or("")};
    return {.name = std::nullopt, .index = arguments.getInt()};
}

Control* Graph_FindControl(const Graph& graph, const ControlRef& control) {
    int64_t first = control.index;
    if (control.name) {
        const ControlName* name = GraphDef_FindControl(graph.def(), *control.name);
        // With a name the offset must stay inside that control: offset 2 of a control with 2
        // channels is null. With an index it may run on into the controls that follow.
        if (!name || control.offset >= name->mNumChannels)
            return nullptr;
        first = name->mIndex;
    }
    // Added in 64 bits, so the sum cannot overflow. A negative sum becomes huge and fails the
    // comparison.
    const auto index = static_cast<uint64_t>(first + control.offset);
    return index < graph.mControls.size() ? &graph.mControls[index] : nullptr;
}

void Node_SetControl(Node& node, const ControlRef& reference, float value) {
    changeControl(node, reference, [=](Control& control) {
        control.mValue = value;
        unmap(control);
    });
}

void Node_MapControl(Node& node, const ControlRef& control, int32_t bus) {
    mapControl(node, control, ControlMap::controlBus, bus);
}

void Node_MapAudioControl(Node& node, const ControlRef& control, int32_t bus) {
    mapControl(node, control, ControlMap::audioBus, bus);
}

void Node_MapControlByText(Node& node, const ControlRef& control, std::string_view text) {
    if (text.starts_with('c'))
        Node_MapControl(node, control, parse_decimal_saturated(text.substr(1)));
    else if (text.starts_with('a'))
        Node_MapAudioControl(node, control, parse_decimal_saturated(text.substr(1)));
}

void Graph_ApplyArguments(Graph& graph, OscArgReader& arguments, ControlArguments form) {
    if (form == ControlArguments::pairs) {
        // A pair needs at least eight bytes, so a control without a value at the end is left
        // alone.
        while (arguments.hasMore(8))
            applyPair(graph, arguments);
    } else {
        while (arguments.hasMore())
            applyCountedRun(graph, arguments);
    }
}

} // namespace zelkor::engine
