// The program entry: everything happens in the shell's assembly, which never returns.
#include "shell/startup.h"

int main(int argc, char** argv) { qv::shell::run_shell(argc, argv); }
