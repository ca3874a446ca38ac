// Some of these tests enable Link, so the whole program runs in a network namespace of its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (unshare(CLONE_NEWNET) != 0) {
        // An ordinary user gets the right to in a user namespace.
        char program[] = "unshare", asRoot[] = "-Ur";
        std::vector<char*> command = {program, asRoot};
        command.insert(command.end(), argv, argv + argc + 1);
        execvp(program, command.data());
        std::perror(program);
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
