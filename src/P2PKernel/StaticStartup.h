#ifndef P2PKERNEL_STATICSTARTUP_H_
#define P2PKERNEL_STATICSTARTUP_H_

// The start-up steps that run before the program entry, as objects that the
// program's main source defines in this order (dynamic initialisation
// within one source runs in definition order, and the end of the process
// undoes it in reverse):
//   1. EngineReleaseStep   the engine's lasting reference goes last
//   2. base::AtExitManager g_at_exit_manager
//   3. NetworkStartStep    the socket library (or the error box and exit 0)
//   4. the crash handler's steps
//   5. edition extras (TesselClient: the program-directory record)

namespace startup_steps {

struct EngineReleaseStep {
  EngineReleaseStep();
};

struct NetworkStartStep {
  NetworkStartStep();
};

// TesselClient: the program-directory lock, then the record.
struct ModuleDirStep {
  ModuleDirStep();
};

}  // namespace startup_steps

#endif  // P2PKERNEL_STATICSTARTUP_H_
