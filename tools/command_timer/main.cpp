// main.cpp - RUN's executable: its entry point (run.h) run as main.
#include "tools/command_timer/run.h"

int main(int argc, char **argv) {
    return run_main(argc, argv);
}
