#include "main/run_application.h"
#include "platform/app.h"

int main(int argc, char** argv) {
  orv::platform::prepare_process();
  return orv::run_application(argc, argv);
}
