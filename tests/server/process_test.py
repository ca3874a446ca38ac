"""The life of the process: its command line, its secret, its transports, and the ways in which it ends."""
import os
import signal
import socket
import stat
import subprocess

from harness import HEADLESS, ON_REQUEST, PATIENCE, PROGRAM, ServerTest, main, read_float_wav, wait_until

PREFIX = "[Tamberlo - Zelkor] "
SECRET = "0123456789abcdefABCDEF".ljust(64, "0")
SHUTDOWN = ["stopping the shared-memory server", "letting no more commands in", "stopping the egress pump",
            "finishing the file commands", "closing the command transport", "shutting the engine down", "done"]


def launch(*flags, stdin=""):
    done = subprocess.run([PROGRAM, *flags], input=stdin, capture_output=True, encoding="utf-8", timeout=PATIENCE)
    return done.returncode, done.stdout, done.stderr


def shutdown_steps(log):
    return [line.partition("shutdown: ")[2] for line in log.splitlines() if line.startswith(PREFIX + "shutdown: ")]


class Starting(ServerTest):
    def test_the_first_request_for_a_text_wins(self):
        self.assertEqual(launch("--list-devices", "-v", "-h"), (0, "Tamberlo - Zelkor 0.106.3\n", ""))
        code, usage, log = launch("-S", "nonsense", "--help", "-v")
        self.assertEqual((code, log), (0, ""))
        self.assertTrue(usage.startswith("Tamberlo - Zelkor — audio runtime\n\nUsage: Tamberlo - Zelkor [options]\n"))
        self.assertIn("\n  -D <num>     Load synth definitions from the synthdef directory at boot (1) or not (0) "
                      "(default: 1)\n", usage)

    def test_a_bad_command_line_gives_one_line(self):
        self.assertEqual(launch("--odd", "--tcp"), (1, "", PREFIX + "ERROR: --tcp needs a value\n"))

    def test_nothing_starts_without_a_sound_secret(self):
        for line, error in [
            ("", "no secret on stdin: the launcher writes 64 hex digits and a newline"),
            (SECRET, "the secret on stdin is not 64 hex digits and a newline"),
            (SECRET[1:] + "\n", "the secret on stdin is not 64 hex digits and a newline"),
            (SECRET + " \n", "the secret on stdin is not 64 hex digits and a newline"),
            ("0x" + SECRET[2:] + "\n", "the secret on stdin is not 64 hex digits"),
            ("-1" + SECRET[2:] + "\n", "the secret on stdin is not 64 hex digits"),
            ("0" * 64 + "\n", "the secret on stdin is all zeros"),
        ]:
            with self.subTest(line):
                self.assertEqual(launch("--tcp", "1", stdin=line), (1, "", f"{PREFIX}ERROR: {error}\n"))

    def test_a_start_is_told_on_stderr_and_keeps_the_secret(self):
        code, out, log = launch("--uds", self.folder() + "/s", "-u", "0", ON_REQUEST, "--exit-when-stdin-closes", "stray",
                                stdin=SECRET + "\r\n")
        self.assertEqual((code, out), (0, ""), log)
        self.assertTrue(log.startswith(PREFIX + "unexpected argument: stray\n"))
        self.assertRegex(log, r"\n\n  Tamberlo - Zelkor v0\.106\.3\n\n  Compiled: synth .*\n"
                              r"  headless \(no audio device\)\n  UDS stream socket \(one client\)\n\n")
        self.assertNotIn(SECRET.lower(), log.lower())

    def test_the_log_gives_the_block_that_runs(self):
        for asked, runs in (2000, 1024), (1, 32), (100, 100):
            with self.subTest(asked):
                server = self.start("-z", asked)
                self.assertEqual(server.render(1), runs)
                self.assertIn(f"[engine] DSP block size = {runs} samples\n", server.log())

    def test_a_taken_port_is_explained_before_an_orderly_end(self):
        with socket.create_server(("127.0.0.1", 0)) as taken:
            port = taken.getsockname()[1]
            server = self.start("--tcp", port, connect=False, exit_code=1)
            server.process.wait(PATIENCE)
        log = server.log()
        self.assertIn(f"ERROR: command transport failed to start (TCP port {port})\n", log)
        self.assertIn("Address already in use", log)
        self.assertEqual(shutdown_steps(log), SHUTDOWN)


class Serving(ServerTest):
    def test_each_stream_transport_serves_one_client_after_another(self):
        for transport in "tcp", "uds", "pipe":
            with self.subTest(transport):
                server = self.start(transport=transport, mode=HEADLESS)
                for token in range(3):
                    self.assertEqual(server.ask("/zuzarader/pong", "/zuzarader/ping", token), [token])
                    server.reconnect()
                if transport != "tcp":
                    self.assertEqual(stat.S_IMODE(os.stat(server.address).st_mode), 0o600)
                    server.stop()
                    self.assertFalse(os.path.exists(server.address))

    def test_the_summary_starts_on_a_fresh_line(self):
        server = self.start()
        server.send("/zuzarader/summary")
        server.wait_for_log(PREFIX + "\n  Tamberlo - Zelkor v0.106.3\n  synth ")


class Ending(ServerTest):
    def launch_with_hangups(self, disposition):
        self.addCleanup(signal.signal, signal.SIGHUP, signal.signal(signal.SIGHUP, disposition))

    def test_every_way_to_quit_keeps_the_order_and_the_recording(self):
        ways = {
            "/quit": lambda server: self.assertEqual(server.ask("/done", "/quit", render=False), ["/quit"]),
            "SIGINT": lambda server: server.process.send_signal(signal.SIGINT),
            "SIGTERM": lambda server: server.process.send_signal(signal.SIGTERM),
            "SIGHUP": lambda server: server.process.send_signal(signal.SIGHUP),
            "stdin": lambda server: server.process.stdin.close(),
        }
        self.launch_with_hangups(signal.SIG_DFL)
        for name, leave in ways.items():
            with self.subTest(name):
                server = self.start()
                server.ask("/zuzarader/notify.reply", "/zuzarader/notify")
                server.start_recording("take.wav", "wav", 32)
                server.render(6400)
                leave(server)
                # The last change of state reaches the client before the server hangs up.
                with self.assertRaises(ConnectionError):
                    while True:
                        server.receive(PATIENCE)
                self.assertTrue(server.take("/zuzarader/statechange", "stopped", "shutdown"), server.inbox)
                self.assertEqual(server.process.wait(PATIENCE), 0)
                self.assertIn(PREFIX + "[engine] state: running -> stopped (shutdown)\n", server.log())
                self.assertEqual(shutdown_steps(server.log().partition("\n  shutting down...\n")[2]), SHUTDOWN)
                self.assertEqual(PREFIX + "stdin closed\n" in server.log(), name == "stdin")
                self.assertEqual(len(read_float_wav(server.path("take.wav"))[0]), 6400)

    def test_it_outlives_its_terminal_under_nohup(self):
        self.launch_with_hangups(signal.SIG_IGN)
        server = self.start()
        server.process.send_signal(signal.SIGHUP)
        server.reconnect()
        server.render(6400)
        self.assertNotIn("shutting down", server.log())

    def test_it_quits_under_a_flood_from_a_client_that_never_reads(self):
        server = self.start(mode=HEADLESS)

        def flooded_to_the_end():
            try:
                for _ in range(200):
                    server.send("/zuzarader/echo", "x" * 200)
                    server.send("/d_load", "missing")
            except OSError:
                pass
            server.process.terminate()
            return server.process.poll() is not None

        wait_until(flooded_to_the_end, "the server to end")
        self.assertEqual(shutdown_steps(server.log()), SHUTDOWN)

    def test_a_crash_is_reported(self):
        for crash in signal.SIGSEGV, signal.SIGABRT, signal.SIGFPE, signal.SIGILL:
            with self.subTest(crash.name):
                server = self.start(exit_code=128 + crash, env={"ASAN_OPTIONS": None})
                server.process.send_signal(crash)
                server.process.wait(PATIENCE)
                self.assertIn(f"\n{PREFIX}FATAL: {crash.name} (signal {crash.value})\n{PREFIX}Exiting due to crash.\n",
                              server.log())


if __name__ == "__main__":
    main()
