// Two things that Link does not offer, had without patching it: an interface scan that can be kept to loopback, and
// the table of peers. Only link_node.cpp includes this, and before Link itself.
#pragma once

#include <ableton/platforms/Config.hpp>

#include <atomic>

namespace zelkor {

inline std::atomic<bool> linkLocalOnly = false;

/// An explicit instantiation may name private members. Instantiating this one hands `Member` to `linkMember(Tag)`.
template <class Tag, auto Member>
struct ExposeLinkMember {
    friend constexpr auto linkMember(Tag) { return Member; }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-template-friend"
template <class Tag>
struct LinkMemberTag {
    friend constexpr auto linkMember(Tag);
};
#pragma GCC diagnostic pop

struct ControllerTag : LinkMemberTag<ControllerTag> {};
struct IoTag : LinkMemberTag<IoTag> {};
struct PeersTag : LinkMemberTag<PeersTag> {};
struct SessionIdTag : LinkMemberTag<SessionIdTag> {};

} // namespace zelkor

template <>
inline auto ableton::link::platform::IoContext::scanNetworkInterfaces() -> decltype(mScanIpIfAddrs()) {
    auto addresses = mScanIpIfAddrs();
    if (zelkor::linkLocalOnly)
        std::erase_if(addresses, [](const auto& address) { return !address.is_loopback(); });
    return addresses;
}
