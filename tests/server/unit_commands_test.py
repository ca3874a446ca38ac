"""Commands that a unit kind registers, sent to one unit of a synth through the real executable with /u_cmd."""
from harness import Definition, ServerTest, main


class UnitCommands(ServerTest):
    def test_a_unit_takes_its_commands_and_answers_those_with_a_reply(self):
        server = self.start()
        definition = Definition("demo")
        server.load(definition.out(definition.ar("UnitCmdDemo")))

        # Sent before the synth's first block: its units are already built, so the value is set at once.
        server.send("/s_new", "demo", 1000, 0, 0)
        server.send("/u_cmd", 1000, 0, "setValue", 0.5)
        left, right = server.capture(640)
        self.assertEqual((set(left), set(right)), ({0.5}, {0}))

        server.send("/u_cmd", 1000, 0, "testCommand", 8, 1.0)
        self.assertEqual(server.wait("/done", "testCommand"), ["/done", "testCommand"])

        server.send("/u_cmd", 1000, 0, "nothing")
        self.assertEqual(server.wait("/fail", "/u_cmd"), ["/fail", "/u_cmd", "nothing not found"])
        server.send("/u_cmd", 1000, 1, "setValue", 0.25)
        self.assertEqual(server.wait("/fail", "/u_cmd"), ["/fail", "/u_cmd", "failed"], "Out has no commands")
        server.send("/u_cmd", 1000, 2, "setValue", 0.25)
        self.assertEqual(server.wait("/fail", "/u_cmd"), ["/fail", "/u_cmd", "index out of range"])
        self.assertEqual(set(server.capture(64)[0]), {0.5})


if __name__ == "__main__":
    main()
