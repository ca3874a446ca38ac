"""This process as a reader of the arena and as the command peer, written from docs/shared-memory.md alone."""
import contextlib
import ctypes
import fcntl
import mmap
import random
import stat

from harness import *

READER, PEER = 1, 2
GRANTED, NO_PLANE, TAKEN, UNKNOWN_ROLE = range(4)
FRAME, WRAP = 0xDEADBEEF, 0xBADDCAFE
DEFINITION_ID = 0x100000


class Attachment:
    """One request to the endpoint, and what came back."""

    def __init__(self, server, role, request=None):
        self.link = socket.socket(socket.AF_UNIX)
        self.link.settimeout(PATIENCE)
        self.link.connect(server.endpoint)
        self.link.sendall(attach_request(server.secret, role) if request is None else request)
        try:
            self.reply, self.descriptors, *_ = socket.recv_fds(self.link, 64, 4)
        except ConnectionResetError:
            self.reply, self.descriptors = b"", []
        if self.reply:
            (self.magic, self.version, self.size, self.section, self.role, self.status,
             self.wake) = struct.unpack("<4sIQQIIQ", self.reply)
        if not (self.reply and role == PEER and self.status == GRANTED):
            self.link.close()

    def close(self):
        self.link.close()
        while self.descriptors:
            os.close(self.descriptors.pop())


def attach_request(secret, role, length=56):
    return struct.pack(">I", length) + message("/zuzarader/auth", secret) + struct.pack(">I", role)


class Peer:
    """The command peer's side of the two rings. Words are indexed as 32-bit numbers, so each is read and written whole."""

    WAKE = 32
    GENERATION, WRITE, READ, SEQUENCE, _, REPLY_WRITE, REPLY_READ, _, DROPPED, _, _, ROOM_WANTED = range(65, 77)
    COMMANDS, COMMAND_BYTES, REPLIES, REPLY_BYTES = 320, 0x40000, 0x40140, 0x20000

    def __init__(self, attachment):
        self.memory = mmap.mmap(attachment.descriptors[attachment.section - 1], attachment.size)
        self.event = attachment.descriptors[attachment.wake - 1]
        self.words = memoryview(self.memory).cast("I")
        self.inbox = []
        self.words[self.GENERATION] += 1

    def wake(self):
        self.words[self.WAKE] = (self.words[self.WAKE] + 1) % 2**32
        os.eventfd_write(self.event, 1)

    def try_send(self, packet, source=0):
        words, size = self.words, (len(packet) + 19) & ~3
        write, read = words[self.WRITE], words[self.READ]
        if size > (read - write - 1) % self.COMMAND_BYTES:
            return False
        if size > self.COMMAND_BYTES - write:
            if size >= read:
                return False
            words[(self.COMMANDS + write) // 4], write = WRAP, 0
        frame = struct.pack("<IIIi", FRAME, 16 + len(packet), words[self.SEQUENCE], source) + packet
        self.memory[self.COMMANDS + write:self.COMMANDS + write + size] = frame.ljust(size, b"\0")
        words[self.SEQUENCE] = (words[self.SEQUENCE] + 1) % 2**32
        words[self.WRITE] = (write + size) % self.COMMAND_BYTES
        self.wake()
        return True

    def send(self, address, *arguments, source=0):
        wait_until(lambda: self.try_send(message(address, *arguments), source) or self.receive(), "room for a command")

    def receive(self):
        """Moves the replies into the inbox, each as (source, address, *arguments)."""
        words = self.words
        while (read := words[self.REPLY_READ]) != words[self.REPLY_WRITE]:
            at = self.REPLIES + read
            if words[at // 4] == WRAP:
                words[self.REPLY_READ] = 0
                continue
            marker, length, _, source = struct.unpack_from("<IIIi", self.memory, at)
            assert marker == FRAME
            self.inbox.append((source, *parse(self.memory[at + 24:at + length])[0]))
            words[self.REPLY_READ] = (read + (length + 3 & ~3)) % self.REPLY_BYTES
        if words[self.ROOM_WANTED]:
            words[self.ROOM_WANTED] = 0
            self.wake()

    def wait(self, *reply):
        wait_until(lambda: self.receive() or reply in self.inbox, reply)
        self.inbox.remove(reply)


class SharedMemoryTest(ServerTest):
    def serve(self, *flags, **options):
        server = self.start("-u", 5000, *flags, **options)
        server.endpoint = server.path("zuzarader-shm-5000.sock")
        return server

    def serve_peer(self, *flags, **options):
        return self.serve("--shm-commands", *flags, transport=None, **options)

    def attach(self, server, role, request=None):
        return self.enterContext(contextlib.closing(Attachment(server, role, request)))

    def arena(self, server):
        reader = self.attach(server, READER)
        return self.enterContext(mmap.mmap(reader.descriptors[0], reader.size, prot=mmap.PROT_READ))


def metric(segment, offset):
    return struct.unpack_from("<I", segment, 256 + 4096 + offset)[0]


class Endpoint(SharedMemoryTest):
    def test_a_reader_watches_the_arena_and_cannot_write_it(self):
        server = self.serve()
        self.assertIn(f"shared memory served at {server.endpoint} (readers)\n", server.log())
        self.assertEqual(stat.S_IMODE(os.stat(server.endpoint).st_mode), 0o600)

        reader = self.attach(server, READER)
        self.assertEqual(reader.reply, struct.pack("<4sIQQIIQ", b"TAWC", 4, 256 + 54851408, 1, READER, GRANTED, 0))
        segment = self.arena(server)
        self.assertEqual(segment[:260], struct.pack("<III244x4s", 0x5C09E00D, 256, 54851408, b"RAWC"))
        server.render(10 * BLOCK)
        self.assertEqual(metric(segment, 0), 10)

        handed, = reader.descriptors
        reopened = os.open(f"/proc/self/fd/{handed}", os.O_RDWR)
        self.addCleanup(os.close, reopened)
        for descriptor in handed, reopened:
            attacks = {"write": lambda: os.pwrite(descriptor, b"x", 0),
                       "map": lambda: mmap.mmap(descriptor, 4096),
                       "shrink": lambda: os.ftruncate(descriptor, 0),
                       "grow": lambda: os.ftruncate(descriptor, 2**30),
                       "seal": lambda: fcntl.fcntl(descriptor, fcntl.F_ADD_SEALS, fcntl.F_SEAL_WRITE),
                       "punch": lambda: segment.madvise(mmap.MADV_REMOVE)}
            for name, attack in attacks.items():
                with self.subTest(name), self.assertRaises(OSError):
                    attack()

        view = LIBC.mmap(None, 4096, mmap.PROT_READ, mmap.MAP_SHARED, reopened, 0)
        self.assertEqual(ctypes.string_at(view, 4), segment[:4])
        self.assertEqual(LIBC.mprotect(view, 4096, mmap.PROT_READ | mmap.PROT_WRITE), -1)
        with self.assertRaises(OSError), open("/proc/self/mem", "r+b", buffering=0) as own_memory:
            os.pwrite(own_memory.fileno(), b"x", view)

        self.assertEqual(server.stop(), 0)
        self.assertFalse(os.path.exists(server.endpoint))
        self.assertEqual(segment[256:260], b"RAWC", "a mapping outlives the server")

    def test_a_reader_sees_what_a_synth_sends_to_a_tap(self):
        server = self.serve()
        segment, slot = self.arena(server), 256 + 3288272 + 32 + 2 * 1048608
        server.fill_buffer(0, range(1000))
        scope = Definition("scope")
        scope.ar("ScopeOut2", 2, 4096, 4096, scope.ar("PlayBuf", 0, 1), 0.5, outs=0)
        server.load(scope)
        server.send("/s_new", "scope", 1000, 0, 0)
        server.render(3 * BLOCK)
        active, channels, frames = struct.unpack_from("<II8xQ", segment, slot)
        self.assertEqual((active, channels, frames), (1, 2, 3 * BLOCK))
        self.assertEqual(split_channels(segment[slot + 32:slot + 32 + 8 * frames], 2),
                         [list(range(frames)), [0.5] * frames])

        server.send("/n_free", 1000)
        server.sync()
        self.assertEqual(struct.unpack_from("<I", segment, slot), (0,))

    def test_a_tap_that_another_scope_takes_over_shows_only_the_new_owner(self):
        server = self.serve()
        segment, slot = self.arena(server), 256 + 3288272 + 32 + 2 * 1048608
        for name, channels in ("first", (0.5, 0.75)), ("second", (0.25,)):
            scope = Definition(name)
            scope.ar("ScopeOut2", 2, 4096, 4096, *channels, outs=0)
            server.load(scope)
        server.send("/s_new", "first", 1000, 0, 0)
        server.render(BLOCK)
        # The second runs before the first, which goes on running.
        server.send("/s_new", "second", 1001, 0, 0)
        server.render(2 * BLOCK)
        active, channels, frames = struct.unpack_from("<II8xQ", segment, slot)
        self.assertEqual((active, channels, frames), (1, 1, 2 * BLOCK))
        self.assertEqual(struct.unpack_from(f"<{frames}f", segment, slot + 32), (0.25,) * frames)

        server.send("/n_free", 1000)
        server.render(BLOCK)
        self.assertEqual(struct.unpack_from("<II8xQ", segment, slot), (1, 1, 3 * BLOCK))
        server.send("/n_free", 1001)
        server.sync()
        self.assertEqual(struct.unpack_from("<I", segment, slot), (0,))

    def test_refusals(self):
        server = self.serve()
        for role, status in (PEER, NO_PLANE), (0, UNKNOWN_ROLE), (3, UNKNOWN_ROLE):
            refused = self.attach(server, role)
            self.assertEqual(refused.reply, struct.pack("<4sIQQIIQ", b"TAWC", 4, 0, 0, role, status, 0))
            self.assertEqual(refused.descriptors, [])

        for name, request in {"wrong secret": attach_request(bytes(32), READER),
                              "wrong length": attach_request(server.secret, READER, length=60),
                              "one byte short": attach_request(server.secret, READER)[:63]}.items():
            with self.subTest(name):
                self.assertEqual(self.attach(server, READER, request).reply, b"")
        self.assertEqual(self.attach(server, READER).status, GRANTED)

    def test_a_path_that_is_taken_is_left_alone_and_the_server_runs_on(self):
        first = self.serve()
        precious = first.path("precious")
        with open(precious, "w") as file:
            file.write("kept")

        for path in first.endpoint, precious, first.path("x" * 120):
            second = self.serve("--shm-endpoint", path)
            self.assertIn(f"ERROR: shared-memory attach endpoint: bind {path}: ", second.log())
            second.sync()
            second.close()
        self.assertEqual(os.path.getsize(precious), 4)
        self.assertEqual(self.attach(first, READER).status, GRANTED)

    def test_there_is_one_peer_at_a_time(self):
        server = self.serve_peer()
        self.assertIn(" (readers, and one command peer)\n", server.log())
        first = self.attach(server, PEER)
        self.assertEqual((first.status, first.size, first.section, first.wake), (GRANTED, 0x20860140, 1, 2))
        self.assertEqual(Peer(first).memory[:40], struct.pack("<10I", 0x5C09C00D, 256, 64, 0x40000, 0x20000, 0x60140,
                                                              0x20000000, 0x20060140, 0x800000, 128))
        with self.assertRaises(OSError):
            os.ftruncate(first.descriptors[0], 0)

        first.link.sendall(b"chatter is ignored")
        self.assertEqual(self.attach(server, PEER).status, TAKEN)
        self.assertEqual(self.attach(server, READER).status, GRANTED)
        first.close()
        wait_until(lambda: self.attach(server, PEER).status == GRANTED)


class CommandPeer(SharedMemoryTest):
    def test_loads_a_definition_through_the_lane_and_hears_it(self):
        server = self.serve_peer()
        peer, segment = Peer(self.attach(server, PEER)), self.arena(server)
        level = Definition("level")
        data = level.out(level.ar("In", 100) + 0.25).encode()
        peer.memory[0x60140 + 4096:0x60140 + 4096 + len(data)] = data

        peer.send("/zuzarader/asset/commit", DEFINITION_ID, 0, 4096, len(data), 0, 0, 0)
        peer.send("/s_new", "level", 1000, 0, 0)
        peer.send("/sync", 1, source=7)
        peer.send("/zuzarader/render", BLOCK, source=-9)
        peer.wait(-9, "/zuzarader/render.reply", BLOCK)
        peer.wait(7, "/synced", 1)
        self.assertEqual(peer.inbox, [(0, "/zuzarader/asset/committed", DEFINITION_ID)])
        self.assertEqual(struct.unpack_from("<Q8x4f", segment, 256 + 216208 + 16), (BLOCK, 0.25, 0, 0.25, 0))

    def test_finds_the_definitions_that_were_loaded_at_boot(self):
        folder, level = self.folder(), Definition("level")
        with open(os.path.join(folder, "level.kvsyndef"), "wb") as file:
            file.write(level.out(level.ar("In", 100) + 0.25).encode())
        server = self.serve_peer(mode=HEADLESS, env={"KV_SYNTHDEF_PATH": folder})
        peer = Peer(self.attach(server, PEER))
        peer.send("/s_new", "level", 1000, 0, 0)
        peer.send("/sync", 1)
        peer.wait(0, "/synced", 1)
        self.assertEqual(peer.inbox, [])

    def test_a_peer_that_reads_late_loses_no_reply(self):
        peer = Peer(self.attach(self.serve_peer(), PEER))
        sent = 0
        while peer.try_send(message(f"/zuzarader/x/{sent}")):
            sent += 1
        wait_until(lambda: peer.words[peer.ROOM_WANTED], "the server to hold back")
        for i in range(sent, sent + 10000):
            peer.send(f"/zuzarader/x/{i}")

        wait_until(lambda: peer.receive() or len(peer.inbox) == sent + 10000 or peer.words[peer.DROPPED])
        self.assertEqual([reply[2] for reply in peer.inbox], [f"/zuzarader/x/{i}" for i in range(sent + 10000)])

    def test_a_peer_that_scribbles_harms_only_itself(self):
        server = self.serve_peer(mode=HEADLESS)
        peer, segment, chance = Peer(self.attach(server, PEER)), self.arena(server), random.Random(1)
        verbs = [message("/zuzarader/notify"), message("/status"), message("/zuzarader/echo", bytes(300))]

        def nasty():
            return chance.choice([0, 2, 4, 16, 0x1FFFC, 0x20000, 0x3FFF0, 0x3FFFC, 0x40000, 2**31, 2**32 - 4, FRAME,
                                  WRAP, chance.randrange(0x10000) * 4, chance.getrandbits(32)])

        for _ in range(3000):
            start = peer.words[peer.WRITE] = peer.words[peer.READ] = chance.choice([0, 0x3FF00, 0x3FFFC])
            for _ in range(4):
                peer.try_send(chance.choice(verbs))
            for _ in range(3):
                in_frames = (peer.COMMANDS + (start + chance.randrange(400)) % peer.COMMAND_BYTES) // 4
                peer.words[chance.choice([chance.randrange(80), chance.randrange(64, 80), in_frames])] = nasty()
            peer.wake()
            with contextlib.suppress(BlockingIOError):
                os.eventfd_read(peer.event)
            if chance.random() < 0.5:
                peer.wake()
                os.sched_yield()

        peer.words[peer.WRITE] = 2**31
        faults = metric(segment, 56)
        wait_until(lambda: metric(segment, 56) > faults, "the bad cursor to be counted")

        def recovered():
            peer.words[peer.WRITE] = peer.words[peer.READ] = peer.words[peer.REPLY_WRITE] = peer.words[peer.REPLY_READ] = 0
            peer.try_send(message("/zuzarader/echo", "still here"))
            time.sleep(0.02)
            return b"still here" in peer.memory[peer.REPLIES:peer.REPLIES + peer.REPLY_BYTES]

        wait_until(recovered, "an answer")


LIBC = ctypes.CDLL(None)
LIBC.mmap.restype = ctypes.c_void_p
LIBC.mmap.argtypes = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long
LIBC.mprotect.argtypes = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int

if __name__ == "__main__":
    main()
