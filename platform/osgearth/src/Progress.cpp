#include <osgEarth/Progress>

namespace osgEarth {

bool ProgressCallback::reportProgress(double, double, unsigned, unsigned, const std::string& msg)
{
    _message = msg;
    return isCanceled();
}

}  // namespace osgEarth
