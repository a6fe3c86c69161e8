// The markup reader of a build without expat (the Windows cross-build): every
// document is refused as a feature this build does not have.
#include "markup/markup.h"

int markup_parse(const char*, size_t, const char*, MarkupPlan* plan, MarkupError* error) {
    plan->segments.clear();
    plan->warnings.clear();
    *error = MarkupError{};
    error->message = "this build reads no speech markup (it was built without expat)";
    error->unsupported = true;
    return -1;
}
