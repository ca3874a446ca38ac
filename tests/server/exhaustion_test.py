"""Each store filled to its brim, clients that fail, and signals at awkward moments: the server says so and goes on."""
import os
import signal
import socket
import struct
import time

from core_test import Arena
from files_test import ToneTest, make_tones, outcome, tone, write
from harness import (BLOCK, DEVICE, HEADLESS, NOW, PATIENCE, RATE, Definition, ServerTest, bundle, main, message,
                     read_float_wav, status_of, time_tag, wait_until)
from jack import Jackd
from process_test import SHUTDOWN, shutdown_steps
from shared_memory_test import SharedMemoryTest


def synth_count(server):
    return server.ask("/status.reply", "/status")[2]


def pool(server):
    return server.ask("/rtMemoryStatus.reply", "/rtMemoryStatus")


def start_voices(server, name, count):
    server.send_packet(bundle(NOW, *[message("/s_new", name, -1, 0, 0)] * count))
    server.sync()


class FullStores(SharedMemoryTest):
    def test_a_full_pool_silences_only_the_newcomers_and_comes_back_whole(self):
        server = self.start("-m", 512)
        echo, wide = Definition("echo"), Definition("wide")
        echo.out(echo.ar("CombL", echo.ar("SinOsc", 440, 0), 0.5, 0.1, 1), bus=8)
        for _ in range(200):
            wide.kr("SinOsc", 1, 0)
        server.load(tone(), echo, wide)
        before = pool(server)

        start_voices(server, "tone", 1)
        start_voices(server, "echo", 10)
        server.wait_for_log("alloc failed")
        start_voices(server, "wide", 100)
        self.assertEqual(server.wait("/fail", "/s_new")[2], "out of real time memory")
        self.assertAlmostEqual(max(server.capture(10 * BLOCK)[0]), 0.5, 2)

        server.send("/g_freeAll", 0)
        self.assertEqual(pool(server), before)

    def test_full_tables_refuse_the_next_until_one_has_gone(self):
        server = self.start("-n", 16, "-d", 2)
        server.load(tone(), Definition("second").out(0))
        third = Definition("third").out(0).encode()
        self.assertEqual(outcome(server, "/d_recv", third), ["/fail", "no definition was installed: newer ones of those names are loaded, or the table is full"])
        server.wait_for_log("Could not add SynthDef third")
        server.send("/d_free", "second")
        self.assertEqual(outcome(server, "/d_recv", third), ["/done"])

        start_voices(server, "tone", 16)
        self.assertEqual(server.wait("/fail", "/s_new")[2], "too many nodes")
        server.send("/n_free", -1)
        start_voices(server, "third", 1)
        self.assertEqual((synth_count(server), server.take("/fail")), (15, None))

    def test_a_full_scheduler_keeps_what_it_holds(self):
        for padding, sent, kept in (0, 600, 512), (60000, 10, 8):
            with self.subTest(padding=padding):
                server = self.serve()
                server.render(BLOCK)
                due = Arena(server).tag(RATE)
                for token in range(sent):
                    server.send_packet(bundle(due, message("/sync", -token, bytes(padding))))
                server.render(3 * RATE)
                server.send_packet(bundle(Arena(server).tag(BLOCK), message("/status")))
                server.wait("/status.reply")
                self.assertEqual(server.inbox, [["/synced", -token] for token in range(kept)])
                server.wait_for_log(f"the scheduler is full ({sent - kept} since start)")

    def test_a_full_reply_ring_is_reported_and_leaves_no_file_verb_unanswered(self):
        server = self.start()
        make_tones(server.path("in.wav"))
        for size in 12000, 1000, 100, 10, 0:
            server.send_packet(bundle(NOW, *[message("/c_getn", 0, size)] * 200))
        server.send("/d_recv", tone().encode())
        server.send("/b_allocRead", 0, "in.wav")
        server.wait("/done", "/d_recv")
        server.wait("/done", "/b_allocRead")
        server.render(2 * RATE)
        server.wait_for_log("replies dropped: the reply ring buffer was full")

    def test_a_buffer_too_large_for_bulk_memory_leaves_the_old_one(self):
        server = self.start()
        server.fill_buffer(0, [0.5, 0.25])
        self.assertEqual(outcome(server, "/b_alloc", 0, 180 * RATE, 2), ["/fail", "failed", 0])
        server.wait_for_log("/b_alloc: memory allocation failed")
        self.assertEqual(server.read_buffer(0), [[0.5, 0.25]])

    def test_a_new_buffer_is_silent_and_takes_memory_only_as_it_is_used(self):
        server = self.start()
        for frames in 1, 1000, 1010, 5000, 300, 20000:  # Most lie partly on the one before.
            self.assertEqual(outcome(server, "/b_alloc", 0, frames), ["/done", 0])
            self.assertEqual(server.read_buffer(0), [[0] * frames])
            server.send("/b_fill", 0, 0, frames, 0.5)
            server.send("/b_free", 0)

        before = int(status_of(server.process)["VmRSS"])
        self.assertEqual(outcome(server, "/b_alloc", 1, 120 * RATE, 2), ["/done", 1])
        self.assertLess(int(status_of(server.process)["VmRSS"]) - before, 20000)  # KiB, of 45000


class FailingClients(ToneTest):
    def test_the_music_and_its_recording_outlast_a_client_that_vanishes_or_stops_reading(self):
        server = self.start_tone(mode=HEADLESS)
        server.sync()
        server.start_recording("take.wav", "wav", 32)

        # A reset in the middle of a frame, with a file verb under way.
        server.send("/b_allocRead", 0, "take.wav")
        server.socket.sendall(struct.pack(">I", 1000) + b"/n_free")
        server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        server.reconnect()

        def dropped():
            try:
                server.send("/c_getn", 0, 12000)
            except ConnectionError:
                pass
            return "dropped — reply write failed" in server.log()

        wait_until(dropped, "the deaf client to be dropped")
        server.reconnect()
        wait_until(lambda: server.send("/status") or server.receive(0.1) or server.take("/status.reply", 1, 5, 1), "status")
        size = os.path.getsize(server.path("take.wav"))
        wait_until(lambda: server.receive(0.01) or os.path.getsize(server.path("take.wav")) > size, "the recording to grow")
        server.stop_recording()
        left, _ = read_float_wav(server.path("take.wav"))
        self.assertIsUnbrokenTone(left, 2e-4)


def catches_sigterm(process):
    return int(status_of(process)["SigCgt"], 16) >> (signal.SIGTERM - 1) & 1


class Signals(ServerTest):
    def terminate_while_starting(self, *flags, moments, **options):
        """The moments are counted in lines of the log, from when the server has installed its handler."""
        for moment in moments:
            with self.subTest(flags=flags, moment=moment):
                server = self.start("-u", 5000, *flags, transport="uds", connect=False, **options)
                while not (catches_sigterm(server.process) and server.log().count("\n") >= moment):
                    self.assertIsNone(server.process.poll())
                server.process.terminate()
                self.assertEqual(server.process.wait(PATIENCE / 2), 0)
                self.assertEqual(shutdown_steps(server.log()), SHUTDOWN)
                self.assertEqual(os.listdir(server.dir), ["server.log"])

    def test_sigterm_at_any_moment_of_the_start_ends_in_order(self):
        folder = self.folder()
        for i in range(20):
            write(f"{folder}/{i}.kvsyndef", tone().encode())
        env = {"KV_SYNTHDEF_PATH": folder}
        self.terminate_while_starting(mode=HEADLESS, env=env, moments=range(12))
        with Jackd() as jackd:
            self.terminate_while_starting(mode=DEVICE, env=env | jackd.env, moments=range(0, 20, 4))

    def test_sigterm_ends_a_boot_load_that_no_device_will_ever_run(self):
        folder = self.folder()
        write(f"{folder}/tone.kvsyndef", tone().encode())
        env = {"KV_SYNTHDEF_PATH": f"{folder};{folder}", "JACK_DEFAULT_SERVER": "absent"}
        server = self.start("--audio-driver", "JACK", mode=DEVICE, env=env, connect=False)
        server.wait_for_log("egress: both rings drained here")
        server.process.terminate()
        self.assertEqual(server.process.wait(PATIENCE / 2), 0)
        self.assertNotIn("the engine did not answer", server.log())
        self.assertEqual(shutdown_steps(server.log()), SHUTDOWN)


class Secret(SharedMemoryTest):
    def test_it_is_in_no_log_line_reply_or_segment_even_when_a_client_repeats_it(self):
        server = self.serve("-V", 2, mode=HEADLESS)
        segment = self.arena(server)
        server.send("/dumpOSC", 3)
        server.send("/zuzarader/notify")
        server.send("/zuzarader/summary")
        proof = message("/zuzarader/auth", server.secret)
        server.send_packet(proof)
        server.wait("/zuzarader/error", "/zuzarader/auth", "unknown zuzarader verb")
        # Wrapped, it must not slip through either: not now, not while it waits, nor once it has run.
        later = time_tag(time.time() + 2208988800 + 3600)
        server.send_packet(bundle(NOW, message("/status"), bundle(NOW, proof)))
        server.send_packet(bundle(later, proof))
        server.send("/zuzarader/schedule", NOW, proof)
        server.send("/zuzarader/schedule", later, bundle(NOW, proof))
        server.reconnect()
        server.sync()

        with open(f"/proc/{server.process.pid}/cmdline", "rb") as file:
            places = {"command line": file.read(), "segment": segment[:], "replies": repr(server.inbox).encode()}
        server.stop()
        with open(server.path("server.log"), "rb") as file:
            places["log"] = file.read()
        piece = server.secret[8:16]
        for form in piece, repr(piece)[2:-1].encode(), piece.hex().encode(), piece.hex().upper().encode():
            self.assertEqual([place for place, data in places.items() if form in data], [])


if __name__ == "__main__":
    main()
