"""The stream transports as a client meets them: the secret, the framing, and the socket's file."""
import os
import socket
import stat
import struct
import subprocess
import sys
import time

from harness import HEADLESS, Server, ServerTest, main, message

REFUSED = "refused — its first frame was not the secret, or it sent none in time"
MAX_FRAME = 0x40000
OWN_NETWORK = ["unshare", "-Urn"]


def frame(packet):
    return struct.pack(">I", len(packet)) + packet


STRANGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stranger.py")


def is_closed(link):
    """Waits for the server's first move, and tells whether that was to hang up."""
    try:
        return link.recv(1) == b""
    except ConnectionError:
        return True


class Stream:
    """What every transport has in common."""

    transport = None

    def serve(self, *flags, **options):
        return self.start(*flags, mode=HEADLESS, transport=self.transport, **options)

    def dial(self, server):
        return self.enterContext(server.dial())

    def test_nothing_but_the_secret_gets_in_and_five_refusals_are_logged(self):
        server = self.serve(connect=False)
        proof, quit = message("/zuzarader/auth", server.secret), frame(message("/quit"))
        openings = [
            frame(message("/zuzarader/auth", bytes(32))) + quit,
            frame(proof[:-1] + bytes([proof[-1] ^ 1])) + quit,
            frame(proof + bytes(4)) + quit,
            quit + frame(proof),
            b"GET / HTTP/1.1\r\n\r\n",
            struct.pack(">I", 0),
            struct.pack(">I", 0xFFFFFFFF),
        ]
        for opening in openings:
            link = self.dial(server)
            link.sendall(opening)
            self.assertTrue(is_closed(link), opening)

        server.connect()
        server.sync()
        server.stop()
        self.assertEqual(server.log().count(REFUSED), 5)
        self.assertIn(f"[osc] stream conn 1 {REFUSED}", server.log())
        self.assertNotIn(server.secret.hex(), server.log())

    def stranger(self, server, connections):
        """A process of its own that keeps so many connections open without the secret."""
        address = str(server.port) if self.transport == "tcp" else server.address
        process = subprocess.Popen([sys.executable, "-B", STRANGER, address, str(connections)], stdout=subprocess.PIPE)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.assertEqual(process.stdout.readline(), b"ready\n")
        return process

    def admit(self, server, patience):
        """Connects with the secret, trying again while the server closes the connection, and returns how long it took
        until the first answer."""
        started = time.monotonic()
        while time.monotonic() - started < patience:
            try:
                server.disconnect()
                server.connect()
                server.send("/zuzarader/ping", 1)
                while not server.take("/zuzarader/pong", 1):
                    server.receive(patience)
                return time.monotonic() - started
            except (ConnectionError, TimeoutError):
                pass
        self.fail(f"not admitted within {patience} s")

    def test_strangers_who_keep_dialling_neither_keep_the_client_out_nor_disturb_it(self):
        server = self.serve(connect=False)
        server.wait_for_log("Compiled: ")
        for _ in range(2):
            self.stranger(server, 2)
        for _ in range(3):
            self.assertLess(self.admit(server, 1), 1)
            # Past the strangers' own deadlines, and those of their next connections.
            for token in range(6):
                started = time.monotonic()
                self.assertEqual(server.ask("/zuzarader/pong", "/zuzarader/ping", token), [token])
                self.assertLess(time.monotonic() - started, 0.5)
                time.sleep(0.5)
        server.wait_for_log(REFUSED, 5)

    def test_a_secret_that_is_absent_or_late_is_refused(self):
        server = self.serve(connect=False)
        self.assertTrue(is_closed(self.dial(server)))

        # The time limit is for the whole proof, however steadily its bytes come.
        link = self.dial(server)
        with self.assertRaises(ConnectionError):
            for byte in frame(message("/zuzarader/auth", server.secret)):
                link.send(bytes([byte]))
                time.sleep(0.25)
        server.wait_for_log(REFUSED, 2)

    def test_frames_may_be_joined_split_and_unaligned(self):
        server = self.serve(connect=False)
        server.socket = server.dial()
        server.socket.sendall(frame(message("/zuzarader/auth", server.secret)) + frame(message("/sync", 1))
                              + frame(b"odd") + frame(message("/sync", 2)))
        for byte in frame(message("/sync", 3)):
            server.socket.send(bytes([byte]))
            time.sleep(0.001)
        self.assertEqual([server.wait("/synced")[1] for _ in range(3)], [1, 2, 3])

    def test_a_bad_length_costs_the_connection_and_no_more(self):
        server = self.serve()
        server.send_packet(message("/unknown", bytes(MAX_FRAME - 20)))
        server.sync()
        for length in 0, MAX_FRAME + 1:
            server.socket.sendall(struct.pack(">I", length))
            with self.assertRaises(ConnectionError):
                server.wait("/nothing")
            server.reconnect()
        server.sync()
        if self.transport == "tcp":
            server.wait_for_log("dropped — protocol violation (bad frame length)", 2)


class Tcp(Stream, ServerTest):
    transport = "tcp"

    def test_a_second_client_is_closed_and_the_first_served_on(self):
        server = self.serve()
        server.sync()
        second = self.dial(server)
        second.sendall(frame(message("/zuzarader/auth", server.secret)) + frame(message("/quit")))
        self.assertTrue(is_closed(second))
        server.sync()
        server.stop()
        self.assertNotIn("[osc]", server.log())

    def test_a_restart_can_bind_at_once_but_a_rival_cannot(self):
        first = self.serve()
        rival = self.start("--tcp", first.port, transport=None, connect=False, exit_code=1)
        rival.wait_for_log(f"[osc] TCP bind 127.0.0.1:{first.port} failed: Address already in use")

        first.send("/quit")  # The server hangs up first, so it is its port that lingers.
        first.process.wait(first.patience)
        self.start("--tcp", first.port, transport=None)

    def test_only_an_address_beyond_loopback_is_warned_of(self):
        exposed = self.serve("-B", "0.0.0.0", prefix=OWN_NETWORK, connect=False)
        exposed.wait_for_log(f"[osc] TCP bound to 0.0.0.0:{exposed.port}: the secret crosses the network in the clear")

        server = self.serve("-B", "::1", connect=False)
        server.wait_for_log("Compiled: ")
        server.socket = socket.create_connection(("::1", server.port))
        server.send("/zuzarader/auth", server.secret)
        server.sync()
        self.assertNotIn("bound to", server.log())


class Local(Stream):
    def test_the_file_is_private_and_goes_with_the_server(self):
        server = self.serve()
        self.assertEqual(os.stat(server.address).st_mode, stat.S_IFSOCK | 0o600)
        server.stop()
        self.assertFalse(os.path.exists(server.address))

    def test_a_second_client_may_prove_itself_but_is_not_admitted(self):
        server = self.serve()
        server.sync()
        second = self.dial(server)
        second.sendall(frame(message("/zuzarader/auth", server.secret)) + frame(message("/quit")))
        self.assertTrue(is_closed(second))
        server.wait_for_log("[osc] pipe conn 2 closed — over the connection cap")
        server.sync()


class Uds(Local, ServerTest):
    transport = "uds"

    def test_only_an_abandoned_socket_is_replaced(self):
        folder, live = self.folder(), self.serve()
        precious, abandoned = os.path.join(folder, "precious"), os.path.join(folder, "abandoned")
        with open(precious, "w") as file:
            file.write("keep")
        with socket.socket(socket.AF_UNIX) as dead:
            dead.bind(abandoned)

        for path in live.address, precious, os.path.join(folder, "x" * 108):
            with Server("--uds", path, transport=None, connect=False, exit_code=1) as server:
                server.wait_for_log(f"[osc] named pipe create {path} failed (name in use?)")
        self.assertEqual(sorted(os.listdir(folder)), ["abandoned", "precious"])
        self.assertEqual(os.path.getsize(precious), 4)
        live.reconnect()

        heir = self.start("--uds", abandoned, transport=None)
        heir.address = abandoned
        heir.connect()
        heir.sync()

    def test_another_user_is_closed_even_where_the_file_lets_them_in(self):
        if os.geteuid() != 0:
            self.skipTest("only root can act as another user")
        server = self.serve(connect=False)
        server.wait_for_log("Compiled: ")
        os.chmod(server.dir, 0o755)
        os.chmod(server.address, 0o666)
        os.seteuid(65534)
        try:
            server.socket = server.dial()
        finally:
            os.seteuid(0)
        with self.assertRaises(ConnectionError):
            server.send("/zuzarader/auth", server.secret)
            server.sync()


class Pipe(Local, ServerTest):
    transport = "pipe"

    def test_a_bare_name_is_placed_in_the_runtime_or_else_the_temporary_folder(self):
        folder = self.folder()
        for env in {"XDG_RUNTIME_DIR": folder}, {"XDG_RUNTIME_DIR": None, "TMPDIR": folder}:
            with Server("--pipe", "stage", transport=None, env=env) as server:
                server.address = os.path.join(folder, "stage.sock")
                server.connect()
                server.sync()


if __name__ == "__main__":
    main()
