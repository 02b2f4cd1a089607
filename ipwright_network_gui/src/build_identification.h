#pragma once

// " version: <short hash> commit: <commit date> build: <build date>", fixed when the program
// was built ("unknown" for hash and commit date outside a git checkout).
const char* buildIdentification();
