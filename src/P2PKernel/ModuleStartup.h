#ifndef P2PKERNEL_MODULESTARTUP_H_
#define P2PKERNEL_MODULESTARTUP_H_

namespace brivo_base {

// What the program entry and the window procedure drive the engine through.
class IModuleStartup {
 public:
  virtual ~IModuleStartup() {}
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
};

}  // namespace brivo_base

#endif  // P2PKERNEL_MODULESTARTUP_H_
