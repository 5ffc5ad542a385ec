// Program entry of the kestralon executable.
#include "host/startup/host_main.h"

int main(int argc, char** argv) { return kestralon_main(argc, argv); }
