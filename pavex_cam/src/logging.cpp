// The library's one logging storage; its logger "default" serves every camera object.
#include <easylogging++.h>

INITIALIZE_EASYLOGGINGPP
