#include "main/run_application.h"

int main(int argc, char** argv) { return orv::run_application(argc, argv); }
