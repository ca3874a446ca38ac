"""The engine's own verbs, through the real executable: rendering on request, floods, and stopping in mid-render."""
import signal
import socket
import struct

from harness import *


def hiss():
    definition = Definition("hiss")
    return definition.out(definition.ar("WhiteNoise"), definition.ar("SinOsc", definition.control("freq", 440), 0))


class RenderOnRequest(ServerTest):
    def test_the_same_commands_give_the_same_bits(self):
        def take(*pieces):
            server = self.start()
            server.load(hiss())
            server.start_recording(server.path("take.wav"), "wav", 32)
            server.send("/s_new", "hiss", 1000, 0, 0)
            for frames in pieces:
                server.render(frames)
            server.send("/n_set", 1000, "freq", 660)
            server.render(6400)
            server.stop_recording()
            return read_float_wav(server.path("take.wav"))

        noise, tone = first = take(128000)
        self.assertEqual(len(noise), 134400)
        self.assertGreater(len(set(noise)), 100000)
        self.assertGreater(max(tone), 0.99)
        self.assertEqual(take(64, 63936, 64000), first, "however the frames are asked for")

    def test_no_reply_is_lost_to_a_render_that_outruns_its_reader(self):
        server = self.start()
        for token in range(20000):
            server.send("/sync", token)
        server.render(20000 // 32 * BLOCK)
        server.wait("/synced", 19999, render=False)
        self.assertEqual([token for _, token in server.inbox], list(range(19999)))

    def test_the_notices_of_many_short_notes_come_whole_and_in_order_to_a_slow_reader(self):
        beep = Definition("beep")  # frees itself after 10 ms
        beep.out(beep.ar("SinOsc", 440, 0) * beep.ar("Line", 1, 0, 0.01, 2))
        server = self.start()
        server.load(beep)
        server.ask("/done", "/notify", 1)
        server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        for burst in range(3):
            nodes = list(range(1000 + 200 * burst, 1200 + 200 * burst))
            # At the tail, the notes run in the order in which they start, and so end in it.
            server.send_packet(bundle(1, *(message("/s_new", "beep", node, 1, 0) for node in nodes)))
            server.send("/zuzarader/render", 960, burst)
            server.wait("/zuzarader/render.reply", 960, burst, render=False)
            self.assertEqual([reply[:2] for reply in server.inbox],
                             [["/n_go", node] for node in nodes] + [["/n_end", node] for node in nodes])
            server.inbox.clear()

    def test_the_answers_of_the_host_keep_their_places_among_the_engines_replies(self):
        beep = Definition("beep")
        beep.out(beep.ar("SinOsc", 440, 0))
        server = self.start()
        for token in range(0, 40, 2):
            server.send("/sync", token)
            server.send("/d_recv", beep.encode())  # the host answers it once the engine has taken the definition
            server.send("/sync", token + 1)
            server.wait("/synced", token + 1)
            self.assertEqual(server.inbox, [["/synced", token], ["/done", "/d_recv"]])
            server.inbox.clear()

    def test_shutdown_does_not_wait_for_renders(self):
        server = self.start()
        server.load(hiss())
        for node in range(1000, 1200):
            server.send("/s_new", "hiss", node, 0, 0)
        server.send("/sync", 1)
        for _ in range(100):
            server.send("/zuzarader/render", 2**31 - 1)
        server.wait("/synced", 1, render=False)

        server.process.send_signal(signal.SIGTERM)
        self.assertEqual(server.process.wait(PATIENCE), 0)
        self.assertIn("shutdown: done", server.log())


def flood(burst, source):
    """A burst that fits the control ring, but whose replies would fill the egress ring twice over, so that verbs wait
    in the ring for room; and the replies to expect."""
    packets, expected = [], []
    for i in range(600):
        packets += [message("/zuzarader/notify"), message(f"/zuzarader/x/{burst}/{i}")]
        expected += [["/zuzarader/notify.reply", 1, "f9ebf407d086"],
                     ["/zuzarader/statechange", "running", "snapshot", 1],
                     ["/zuzarader/audio/source", source],
                     ["/zuzarader/error", f"/zuzarader/x/{burst}/{i}", "unknown zuzarader verb", 1]]
    return packets, expected


class ControlVerbs(ServerTest):
    def test_a_flood_is_answered_completely_and_in_order(self):
        for mode, source in (ON_REQUEST, "requests"), (HEADLESS, "timer"):
            with self.subTest(mode):
                server = self.start(mode=mode)
                for burst in range(5):
                    packets, expected = flood(burst, source)
                    for packet in packets:
                        server.send_packet(packet)
                    server.wait(*expected.pop(), render=False)
                    self.assertEqual(server.inbox, expected)
                    server.inbox.clear()

    def test_a_request_to_render_keeps_its_place_behind_verbs_that_wait(self):
        """Only rendering on request renders, so the timer's server refuses it, in its place all the same."""
        refusal = ["/zuzarader/error", "/zuzarader/render",
                   "render needs Config::manualAudioPump; this engine renders from a device or a timer", 1]
        for mode, source, answer in (ON_REQUEST, "requests", ["/zuzarader/render.reply", 0, 7]), \
                                    (HEADLESS, "timer", refusal):
            with self.subTest(mode):
                server = self.start(mode=mode)
                # A client that is slow to read, and sends the burst in one go.
                server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
                for burst in range(3):
                    packets, expected = flood(burst, source)
                    packets.append(message("/zuzarader/render", 0, 7))
                    server.socket.sendall(b"".join(struct.pack(">I", len(p)) + p for p in packets))
                    server.wait(*answer, render=False)
                    self.assertEqual(server.inbox, expected)
                    server.inbox.clear()


if __name__ == "__main__":
    main()
