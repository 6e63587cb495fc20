// The recognition worker on its own, for tests and benchmarks: the program starts itself as
// the worker, but a test binary is no such program.
#include "parser/worker.h"

int main() { return ivbk::parser::runRecognitionWorker(); }
