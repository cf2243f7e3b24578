#ifndef BASE_LOCATION_H_
#define BASE_LOCATION_H_

namespace base {

// Where a task was posted from; kept with the task for diagnostics only.
class Location {
 public:
  Location() : function_name_("unknown"), file_name_("unknown") {}
  Location(const char* function_name, const char* file_name)
      : function_name_(function_name), file_name_(file_name) {}

  const char* function_name() const { return function_name_; }
  const char* file_name() const { return file_name_; }

 private:
  const char* function_name_;
  const char* file_name_;
};

}  // namespace base

#define FROM_HERE ::base::Location(__func__, __FILE__)

#endif  // BASE_LOCATION_H_
