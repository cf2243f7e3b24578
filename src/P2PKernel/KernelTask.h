#ifndef P2PKERNEL_KERNELTASK_H_
#define P2PKERNEL_KERNELTASK_H_

#include <vector>

#include <boost/shared_ptr.hpp>

namespace lumokernel {

// A unit of work of the kernel engine. The engine calls the three passes
// only on its kernel thread; OnUpdate may still come after OnExit (an update
// that fell due before the thread was stopped).
class IKernelTask {
 public:
  virtual ~IKernelTask() {}
  virtual void OnInit() = 0;
  virtual void OnUpdate() = 0;
  virtual void OnExit() = 0;
};

typedef std::vector<boost::shared_ptr<IKernelTask> > KernelTaskList;

}  // namespace lumokernel

#endif  // P2PKERNEL_KERNELTASK_H_
