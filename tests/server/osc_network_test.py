"""Cues in and OSC out, against plain UDP sockets on loopback."""
import socket
import struct
import time

from harness import HEADLESS, NOW, PATIENCE, Int64, ServerTest, bundle, main, message, time_tag

OSC = "/zuzarader/osc/"
CUE = "/external-osc-cue"
HOSTS = "127.0.0.1", "::1"
NTP_EPOCH = 2208988800


def free_udp_port():
    """Free in both families."""
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as probe:
        probe.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        probe.bind(("::", 0))
        return probe.getsockname()[1]


class NetworkTest(ServerTest):
    def setUp(self):
        self.server = self.start(mode=HEADLESS)

    def peer(self, host="127.0.0.1", port=0):
        """A UDP socket and its port."""
        peer = self.enterContext(socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM))
        peer.settimeout(PATIENCE)
        peer.bind((host, port))
        return peer, peer.getsockname()[1]

    def error(self, verb, *arguments):
        self.server.send(OSC + verb, *arguments)
        return self.server.wait("/zuzarader/error", OSC + verb)[2]

    def settle(self):
        """Returns when the verbs sent so far have been handled, and the replies before it have arrived."""
        self.assertEqual(self.error("nonsense"), "unknown zuzarader verb")


class Outbound(NetworkTest):
    def test_packets_arrive_unchanged_and_in_order_through_one_sink_for_each_peer(self):
        packets = [message("/a", 1), bundle(NOW, message("/b", bytes(20000))), b"odd", message("/c", "last")]
        for host in HOSTS:
            peer, port = self.peer(host)
            for packet, number in zip(packets, (port, Int64(port + 2**32), port + 0.9, port)):
                self.server.send(OSC + "send", host, number, packet)
            received = [peer.recvfrom(65536) for _ in packets]
            self.assertEqual([data for data, _ in received], packets)
            self.assertEqual(len({sender for _, sender in received}), 1)

    def test_a_host_may_be_named(self):
        first_address = socket.getaddrinfo("localhost", None, type=socket.SOCK_DGRAM, flags=0)[0][4][0]
        peer, port = self.peer(first_address)
        self.server.send(OSC + "send", "localhost", port, message("/named"))
        self.assertEqual(peer.recv(64), message("/named"))

    def test_timed_packets_leave_in_the_order_of_their_times_and_not_before(self):
        peer, port = self.peer()
        start = time.time()
        delays = 1.1, 1.0, 1.2
        for delay in delays:
            send = message(OSC + "send", "127.0.0.1", port, struct.pack("d", delay))
            self.server.send("/zuzarader/schedule", time_tag(NTP_EPOCH + start + delay), send)
        for delay in sorted(delays):
            self.assertEqual(peer.recv(64), struct.pack("d", delay))
            self.assertGreaterEqual(time.time(), start + delay - 1e-5)

    def test_what_cannot_be_sent_is_answered(self):
        _, port = self.peer()
        for arguments in [("127.0.0.1", port), ("127.0.0.1", port, b""), ("", port, b"x"), ("127.0.0.1", 0, b"x"),
                          ("127.0.0.1", "9000", b"x"), ()]:
            self.assertEqual(self.error("send", *arguments), "malformed", arguments)
        self.server.wait_for_log(
            f"WARNING: /zuzarader/osc/send dropped — bad host/port/blob (host='' port={port} innerLen=1)")

        self.assertEqual(self.error("send", "127.0.0.1", 70000, b"x"), "host does not resolve")
        self.server.wait_for_log("WARNING: /zuzarader/osc/send to 127.0.0.1:70000 dropped — host does not resolve")

        self.server.send_packet(message(OSC + "send", "127.0.0.1", port, b"12345678")[:-4])
        self.assertEqual(self.server.wait("/zuzarader/error", OSC + "send")[2], "malformed")
        self.server.wait_for_log("[osc] malformed /zuzarader/osc/send (52 bytes): ")

    def test_a_packet_wider_than_any_cell_is_answered(self):
        # It is too long for the control ring, and reaches the verb by way of the audio thread.
        send = message(OSC + "send", "127.0.0.1", self.peer()[1], bytes(65540))
        self.server.send("/zuzarader/schedule", NOW, send)
        self.assertEqual(self.server.wait("/zuzarader/error")[1:3],
                         [OSC + "send", "message of 65540 bytes exceeds the sink's widest cell (65536 bytes)"])

    def test_the_sixty_fifth_peer_finds_the_sinks_full(self):
        peers = [self.peer() for _ in range(65)]
        for peer, port in peers[:64] + peers[:1]:
            self.server.send(OSC + "send", "127.0.0.1", port, b"ping")
            self.assertEqual(peer.recv(64), b"ping")
        self.assertEqual(self.error("send", "127.0.0.1", peers[64][1], b"ping"), "sink full")


class Cues(NetworkTest):
    def setUp(self):
        super().setUp()
        self.assertEqual(self.server.ask(OSC + "notify/subscribe.reply", OSC + "notify/subscribe", "any", 7), [7])
        self.port = free_udp_port()
        self.configure("config", self.port, 1, 1)

    def configure(self, verb, *arguments):
        self.server.send(OSC + "cue-server/" + verb, *arguments)
        self.settle()

    def cue(self, packet, host="127.0.0.1"):
        """Returns the port that it was sent from."""
        peer, port = self.peer(host)
        peer.sendto(packet, ("::1" if ":" in host else "127.0.0.1", self.port))
        return port

    def test_messages_and_bundles_arrive_with_their_sender(self):
        for host, family in zip(HOSTS, ("IPv4", "IPv6")):
            self.server.wait_for_log(f"[osc] cue server listening on port {self.port} {family} (loopback only)")
            far_ahead = time_tag(NTP_EPOCH + time.time() + 3600)
            port = self.cue(bundle(far_ahead, message("/play", 42, "x"), bundle(NOW, message("/stop", b"blob"))), host)
            self.assertEqual(self.server.wait(CUE), [CUE, host, port, "/play", 42, "x"])
            self.assertEqual(self.server.wait(CUE), [CUE, host, port, "/stop", b"blob"])

    def test_malformed_datagrams_are_logged_and_the_next_is_heard(self):
        for packet in b"", b"/untagged\0\0\0", message("/good"):
            self.cue(packet)
        self.assertEqual(self.server.wait(CUE)[3], "/good")
        for size in 0, 12:
            self.server.wait_for_log(f"[osc] dropped malformed inbound OSC from 127.0.0.1 ({size} bytes)")

    def test_a_client_that_has_unsubscribed_hears_nothing(self):
        self.server.send(OSC + "notify/unsubscribe")
        self.settle()
        self.cue(message("/unheard"))
        self.cue(b"a mark in the log")
        self.server.wait_for_log("dropped malformed")
        self.settle()
        self.assertEqual(self.server.inbox, [])

    def test_each_sender_and_the_port_have_their_limit(self):
        def burst(host):
            self.cue(bundle(NOW, *(message("/n", n) for n in range(500))), host)
            self.server.wait_for_log(f"dropping cues from {host}: over the limit")
            self.settle()
            return [reply[4] for reply in iter(lambda: self.server.take(CUE), None)]

        def limit(*rates):
            reply = self.server.ask(OSC + "cue-server/limit.reply", OSC + "cue-server/limit", *rates)
            self.assertEqual(reply, list(rates))

        limit(0, 2.0)
        self.server.wait_for_log("[osc] cue port limit: 0/s for the port, 2/s a sender (0 = none)")
        self.assertEqual([burst("127.0.0.1"), burst("127.0.0.2")], [[0, 1], [0, 1]])
        limit(3, 0)
        for rates in (-1, 5), (5,), ("5", 5):
            self.assertEqual(self.error("cue-server/limit", *rates),
                             "limit takes two ints: cues per second for the port and for each sender, 0 for none")
        self.assertEqual(burst("::1"), [0, 1, 2])

    def test_only_a_new_port_restarts_the_server_and_port_0_stops_it(self):
        self.configure("cues-on", 0)
        self.configure("config", self.port, 1.0, float("nan"))
        self.cue(message("/on-again"))
        self.server.wait(CUE)
        self.assertEqual(self.server.log().count("cue server listening"), 2)

        old, self.port = self.port, free_udp_port()
        self.configure("config", self.port)
        self.cue(message("/moved"))
        self.server.wait(CUE)
        self.configure("config", 0)
        for host in HOSTS:
            self.peer(host, old)
            self.peer(host, self.port)

    def test_a_port_that_cannot_be_had_is_logged(self):
        self.configure("config", 0)
        self.peer("127.0.0.1", self.port)
        self.configure("config", self.port)
        self.server.wait_for_log(f"[osc] cue server IPv4 bind on port {self.port} failed: Address already in use")
        self.cue(message("/over-ipv6"), "::1")
        self.server.wait(CUE)

        self.configure("config", self.port + 65536)
        self.server.wait_for_log(f"[osc] cue server IPv4 bind on port {self.port + 65536} failed: ")
        self.peer("::1", self.port)


class Exposure(ServerTest):
    def test_listening_on_all_interfaces_is_warned_of(self):
        server = self.start(mode=HEADLESS, transport="uds", prefix=["unshare", "-Urn"])
        server.send(OSC + "cue-server/loopback", 0)
        server.send(OSC + "cue-server/config", 9000)
        for address, family in ("0.0.0.0", "IPv4"), ("[::]", "IPv6"):
            server.wait_for_log(f"[osc] cue server bound to {address}:9000: anyone who reaches it can send cues")
            server.wait_for_log(f"[osc] cue server listening on port 9000 {family} (all interfaces)")


if __name__ == "__main__":
    main()
