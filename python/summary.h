#pragma once

// The module's summaries (summary.cpp), added to the module by its entry.

#include <pybind11/pybind11.h>

namespace tokscan::binding {

namespace py = pybind11;

void AddSummaryFunctions(py::module_& module);

}  // namespace tokscan::binding
