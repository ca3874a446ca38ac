"""The demo, which is the first thing that a newcomer runs."""
import os
import sys

from harness import PROGRAM, RATE, ServerTest, main, run, split_channels

DEMO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "demo.py"))


class Demo(ServerTest):
    def test_without_a_device_it_renders_music_that_neither_clips_nor_is_cut_off(self):
        folder = self.folder()
        no_devices = {"ALSA_CONFIG_PATH": os.devnull, "JACK_DEFAULT_SERVER": os.path.basename(folder)}
        said = run(sys.executable, "-B", DEMO, cwd=folder,
                   env={**os.environ, **no_devices, "ZELKOR_BIN": os.path.abspath(PROGRAM)})
        self.assertIn(b"no audio device", said)

        for channel in split_channels(run("sox", folder + "/demo.wav", "-t", "f32", "-"), 2):
            peaks = [max(map(abs, channel[at:at + RATE])) for at in range(0, len(channel), RATE)]
            self.assertGreaterEqual(sum(peak > 0.1 for peak in peaks), 8)
            self.assertLess(max(peaks), 0.99)
            self.assertLess(max(map(abs, channel[-RATE // 10:])), 0.01)


if __name__ == "__main__":
    main()
