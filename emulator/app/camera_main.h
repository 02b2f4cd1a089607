#pragma once

// The "camera" subcommand: argv[0] is "camera".
int runCameraEmulator(int argc, char** argv);
