// The engine's bindings of the program's two formats.

#include "engine/parallel.h"

#include "formats/json_writer.h"

namespace tokscan {

PieceFormat PiecesInReportFormat() { return FormatOf<ReportWriter>(); }

PieceFormat PiecesInJsonLines() { return FormatOf<JsonWriter>(); }

}  // namespace tokscan
