// Setting, mapping and reading the controls of a synth. Given a group, the setters reach every synth below it.
// A control that a synth does not have, or a bus that does not exist, is passed over.
#pragma once

#include "engine/graph.h"
#include "engine/graph_functions.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelkor::engine {

/// A control as a command names it, by name or by index, and how far after that control the one meant lies.
struct ControlRef {
    std::optional<std::string_view> name;
    int32_t index = 0;
    int32_t offset = 0;

    ControlRef operator+(int32_t distance) const { return {name, index, offset + distance}; }
};

/// The next argument as a control: a string is a name, anything else an index.
ControlRef readControlRef(OscArgReader& arguments);

/// Null when the synth has no such control.
Control* Graph_FindControl(const Graph& graph, const ControlRef& control);

/// Stores a value and ends any mapping.
void Node_SetControl(Node& node, const ControlRef& control, float value);

/// A negative bus ends the mapping.
void Node_MapControl(Node& node, const ControlRef& control, int32_t bus);
void Node_MapAudioControl(Node& node, const ControlRef& control, int32_t bus);

/// The bus number after the letter of such a text as "c12": -1 for an empty text, 0 when it begins with no digit.
int32_t parse_decimal_saturated(std::string_view text);

/// Maps by a text such as "c12" or "a3"; the letter alone ends the mapping, and any other text does nothing.
void Node_MapControlByText(Node& node, const ControlRef& control, std::string_view text);

/// Applies the control arguments of the command that makes a synth.
void Graph_ApplyArguments(Graph& graph, OscArgReader& arguments, ControlArguments form);

} // namespace zelkor::engine
