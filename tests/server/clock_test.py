"""The clock verbs, the tempo units, and Link against real peers. The whole module runs in a network of its own."""
import ctypes
import json
import os
import subprocess
import threading
import time

from harness import *
from jack import Jackd

CLOCK = "/zuzarader/clock/"
OFF, LOCAL, NETWORK = range(3)


def setUpModule():
    clone_newnet = 0x40000000
    assert ctypes.CDLL(None).unshare(clone_newnet) == 0, "no network namespace"
    run("ip", "link", "set", "lo", "up")


def tell(server, verb, *arguments):
    server.send(CLOCK + verb, *arguments)


def ask(server, verb, *arguments):
    return server.ask(CLOCK + verb.removesuffix("/get") + ".reply", CLOCK + verb, *arguments, render=False)


def notice(server, name, *start):
    return server.wait(CLOCK + "notify/" + name, *start, render=False)[1:]


def wall_micros():
    return Int64((time.time() + 2208988800) * 1e6)


def wait_for_tempo(server, bpm):
    wait_until(lambda: abs(ask(server, "tempo/get")[0] - bpm) < 0.01, f"a tempo of {bpm}")


def wait_for_peers(server, count):
    wait_until(lambda: ask(server, "peers/count/get") == [count], f"{count} peers")


def phases_agree(one, other, tolerance):
    return abs((one - other + 2) % 4 - 2) < tolerance


class Verbs(ServerTest):
    def test_settings_and_their_answers(self):
        server = self.start("--default-bpm", 97.5)
        link_audio = int(os.environ["ZELKOR_LINK_AUDIO"])
        for request, answer in [
            (["tempo/get", 7], [97.5, 7]),
            (["capabilities/get"], ["link", 1, "link_audio", link_audio, "midi", 1]),
            (["visibility", 3], None), (["visibility", -1], None), (["visibility", "1"], None), (["reset"], None),
            (["visibility/get", 42], [OFF, 42]),
            (["peers/get"], [0]),
            (["visibility", LOCAL], None), (["reset"], None),
            (["visibility/get"], [LOCAL]),
            (["enabled/get"], [1]),
            (["peer_name/get"], ["Tamberlo - Zelkor"]),
            (["peer_name/set", "Stage left"], None),
            (["peer_name/get", 1], ["Stage left", 1]),
            (["audio/channels/get"], [0]),
            (["audio/input/add", "nobody", "Main"], [0, -1]),
            (["audio/input/latency/set", "nobody", "Main"], [0]),
            (["audio/input/latency/set", "nobody", "Main", 0.1], [0]),
            # Without Link Audio nothing is published, and the verbs say so.
            (["audio/publish/set", 1], None),
            (["audio/publish/get"], [link_audio]),
            (["audio/sink/add", "a", 0, 2], [link_audio]),
            (["audio/sink/add", "b", 4, 1, 9], [link_audio, 9]),
            (["audio/sink/add", "c", 0, 3], [0]),
            (["audio/sink/add", "c", -1, 2], [0]),
            (["audio/sink/remove", "a"], None),
            (["audio/sinks/get"], [1, "b", 4, 1, 0] if link_audio else [0]),
            (["audio/inputs/get"], [0]),
        ]:
            if answer is None:
                tell(server, *request)
            else:
                self.assertEqual(ask(server, *request), answer, request)
        link_enabled, publishing = 1, 4
        flags = server.ask(CLOCK + "state.reply", CLOCK + "state/get")[4]
        self.assertEqual(flags, link_enabled | publishing * link_audio)

    def test_unknown_and_malformed_requests(self):
        server = self.start()
        server.send_packet(message(CLOCK + "tempo/get", 1)[:-4])
        self.assertEqual(server.ask(CLOCK + "unsupported", CLOCK + "foo/tempo/get", 5, render=False),
                         [CLOCK + "foo/tempo/get", 5])
        self.assertIsNone(server.take(CLOCK + "tempo.reply"))

    def test_now_is_the_wall_clock(self):
        server = self.start()
        tell(server, "meter", 6, 8)
        before = wall_micros()
        now, = ask(server, "time/now/get")
        bar, position, *meter = ask(server, "bar")
        then, beat, phase = ask(server, "rpc/beat_phase_now", 0.25)
        self.assertTrue(before - 2 <= now <= then <= wall_micros() + 2)
        self.assertEqual([beat, phase], ask(server, "rpc/beat_phase_at_time", Int64(then), 0.25))
        self.assertEqual(meter, [6, 8])
        self.assertTrue(ask(server, "rpc/beat_at_time", Int64(now), 1.0)[0] - 1e-5 <= 3 * bar + position <= beat + 1e-5)

    def test_a_subscriber_hears_of_changes_while_link_is_off(self):
        server = self.start()
        self.assertEqual(ask(server, "notify/subscribe", 5), [5])
        self.assertEqual(notice(server, "tempo") + notice(server, "peers"), [120, 0])

        for bpm in 10.0, 5.0, float("nan"), 90.0:
            tell(server, "tempo/set", bpm)
        self.assertEqual(notice(server, "tempo") + notice(server, "tempo"), [20, 90])
        server.wait_for_log("[link] tempo -> 20.00 bpm")

        before = wall_micros()
        tell(server, "transport/set", 1)
        playing, when = notice(server, "transport")
        self.assertTrue(playing and before - 10000 < when < wall_micros() + 10000)
        wait_until(lambda: ask(server, "transport/time/get") == [when], "that time in the timeline")

        tell(server, "notify/unsubscribe")
        tell(server, "transport/set", 0)
        server.wait_for_log("[link] transport -> stopped")
        ask(server, "tempo/get")
        self.assertIsNone(server.take(CLOCK + "notify/transport"))

    def test_a_silent_midi_timeline_goes_stale(self):
        server = self.start()
        tell(server, "midi:drums/tempo/set", 100.0)
        wait_until(lambda: ask(server, "timelines/get")[6:] == ["midi:drums", "drums", 100, 0, 1, 1], "staleness")

    def test_a_synth_follows_a_tempo_change(self):
        server = self.start()
        ask(server, "notify/subscribe", 0)
        follow = Definition("follow")
        follow.out(follow.ar("BinaryOpUGen", follow.ar("SinOsc", 0, 0), follow.kr("LinkTempo")),
                   follow.ar("BinaryOpUGen", follow.ar("SinOsc", 0, 0), follow.kr("LinkPhase", 4)))
        for bpm in 120, 90:
            tell(server, "tempo/set", float(bpm))
            notice(server, "tempo", bpm)
            tempo, phase = (channel[::BLOCK] for channel in server.play(follow, 4 * RATE))
            self.assertEqual(set(tempo), {bpm / 60})
            self.assertTrue(min(phase) < 0.01 and 3.99 < max(phase) < 4.001)
            steps = [(after - before) % 4 for before, after in zip(phase[1:], phase[2:])]
            self.assertClose(steps, [bpm / 60 * BLOCK / RATE] * len(steps), 1e-4)


class LinkHut:
    """Link's own example program. It takes single keys, and keeps printing a line with its state."""

    def __init__(self, jackd):
        self.process = jackd.spawn("LinkHut", stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.latest = None
        self.reader = threading.Thread(target=self._read)
        self.reader.start()

    def _read(self):
        text = ""
        while data := self.process.stdout.read(4096):
            *lines, text = (text + data.decode()).split("\r")
            for line in lines:
                fields = [field.strip() for field in line.split("|")]
                if len(fields) > 5 and fields[1].isdigit():
                    self.latest = {"enabled": fields[0], "sync": fields[3].split()[0], "playing": "playing" in line,
                                   "tempo": float(fields[4]), "beat": float(fields[5])}

    def close(self):
        self.process.kill()
        self.reader.join()

    def wait_for(self, **state):
        wait_until(lambda: self.latest and state.items() <= self.latest.items(), f"LinkHut to show {state}")

    def press(self, key, **state):
        self.process.stdin.write(key.encode())
        self.wait_for(**state)


class Link(ServerTest):
    def join(self, visibility, *flags, **options):
        server = self.start(*flags, transport="uds", **options)
        tell(server, "start_stop_sync/set", 1)
        tell(server, "visibility", visibility)
        return server

    def test_two_servers_share_tempo_phase_and_transport(self):
        servers = one, other = self.join(LOCAL), self.join(LOCAL)
        for server in servers:
            wait_for_peers(server, 1)
            server.wait_for_log("[link] peers -> 1")

        count, node, gateway, loopback, address, port, _, _ = ask(one, "peers/get")
        self.assertEqual([count, gateway, loopback, address], [1, "127.0.0.1", 1, "127.0.0.1"])
        self.assertRegex(node, "^[0-9a-f]{16}$")
        self.assertRegex(run("ss", "-Hunap", f"sport = {port}").decode(), f"pid={other.process.pid},")

        def in_phase():
            now = wall_micros()
            return phases_agree(*(ask(server, "rpc/phase_at_time", now, 4.0)[0] for server in servers), 0.02)

        wait_until(in_phase, "the newcomer to take the session's phase")
        for leader, follower, bpm, playing in (one, other, 133.0, 1), (other, one, 64.0, 0):
            ask(follower, "notify/subscribe", 0)
            tell(leader, "tempo/set", bpm)
            wait_for_tempo(follower, bpm)
            wait_until(in_phase, "one phase")
            tell(leader, "transport/set", playing)
            notice(follower, "transport", playing)
            self.assertEqual(ask(follower, "transport/get"), [playing, 1])

        tell(other, "visibility", OFF)
        notice(one, "peers", 0)

    def test_follows_and_leads_linkhut(self):
        hut = LinkHut(self.enterContext(Jackd()))
        self.addCleanup(hut.close)
        hut.press("a", enabled="yes")
        hut.press("s", sync="yes")
        server = self.join(NETWORK)
        wait_for_peers(server, 1)

        hut.press("e", tempo=121)
        wait_for_tempo(server, 121)
        tell(server, "tempo/set", 20.0)
        hut.wait_for(tempo=20)

        def in_phase_for_a_while():
            for _ in range(20):
                time.sleep(0.01)
                if not phases_agree(hut.latest["beat"], ask(server, "rpc/beat_phase_now", 4.0)[2], 0.1):
                    return False
            return True

        wait_until(in_phase_for_a_while, "one phase")
        tell(server, "transport/set", 1)
        hut.wait_for(playing=True)
        hut.press(" ", playing=False)
        wait_until(lambda: ask(server, "transport/get") == [0, 1], "the stop")

    def test_local_visibility_hides_from_another_machine(self):
        far = self.start(transport="uds", prefix=["unshare", "-n"])
        run("ip", "link", "add", "near", "type", "veth", "peer", "name", "far", "netns", far.process.pid)
        enter_far = ["nsenter", "-n", "-t", far.process.pid]
        for name, number, inside in ("near", 1, []), ("far", 2, enter_far):
            run(*inside, "ip", "address", "add", f"10.9.8.{number}/24", "dev", name)
            run(*inside, "ip", "link", "set", name, "up")
            wait_until(lambda: name == "near" or b"state UP" in run(*inside, "ip", "link", "show", name), "the link")
        tell(far, "visibility", NETWORK)

        # A Link that speaks IPv6 also finds the far one through the link-local addresses of the pair, scoped to it.
        def link_local(name, inside):
            shown = json.loads(run(*inside, "ip", "-j", "-6", "address", "show", "dev", name, "scope", "link"))
            return [entry["local"] for entry in shown[0]["addr_info"]] if shown else []

        near_v6, far_v6 = (wait_until(lambda: link_local(name, inside), f"an IPv6 address on {name}")[0]
                           for name, inside in (("near", []), ("far", enter_far)))
        through_the_pair = {("10.9.8.1", "10.9.8.2"), (f"{near_v6}%near", far_v6)}
        through_loopback = {("127.0.0.1", "127.0.0.1"), ("::1", "::1")}

        def seen(server):
            """Where the server sees its peers: our interface's address and theirs."""
            peers = ask(server, "peers/get")[1:]
            return set(zip(peers[1::7], peers[3::7]))

        near = self.join(NETWORK)
        wait_for_peers(near, 1)
        wait_for_peers(far, 1)
        self.assertIn(("10.9.8.1", "10.9.8.2"), seen(near))
        self.assertLessEqual(seen(near), through_the_pair)

        tell(near, "visibility", LOCAL)
        wait_for_peers(far, 0)
        neighbour = self.join(LOCAL)
        wait_for_peers(neighbour, 1)
        tell(near, "tempo/set", 66.0)
        wait_for_tempo(neighbour, 66)
        self.assertEqual(ask(far, "tempo/get") + ask(far, "peers/get"), [120, 0])
        self.assertLessEqual(seen(near), through_loopback, "one peer, on loopback")
        self.assertEqual(ask(near, "peers/get")[3], 1)

        # Each of two servers on one machine must see the far one on the right interface only.
        for server in near, neighbour:
            tell(server, "visibility", NETWORK)
        for server in near, neighbour, far:
            wait_for_peers(server, 2)
        for _ in range(100):
            time.sleep(0.01)
            for server in near, neighbour:
                self.assertLessEqual(seen(server), through_loopback | through_the_pair)


if __name__ == "__main__":
    main()
