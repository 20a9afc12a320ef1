// The facade's summaries of one input (see <tokscan/tokscan.h>), on the
// engine's pieces.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "api/input_run.h"
#include "engine/parallel.h"
#include "identifiers/identifier_table.h"
#include "input/stream.h"
#include "summary/summary_files.h"
#include "summary/summary_writer.h"
#include "tokscan/tokscan.h"

namespace tokscan {

Summary api_detail::SummaryOf(const SummaryCounts& counts) {
  Summary summary;
  summary.bytes = counts.bytes;
  summary.lines = LinesOf(counts);
  summary.tokens = TokensOf(counts);
  summary.errors = counts.counts[TokenError];
  summary.counts = counts.counts;
  // The NUL stands at the start of the line after those counted, so 4 lines give 5; 0 means the
  // input did not end at one.
  summary.nulLine = counts.ended ? summary.lines + 1 : 0;
  return summary;
}

namespace {

using api_detail::SummaryOf;

// The run's summary into `*summary`, and its most frequent identifiers
// into `*top` when asked.
Outcome SummarizeRun(const api_detail::InputRun& run, std::size_t top, FileSummary* summary,
                     std::vector<IdentifierCount>* topCounts) {
  // The failure is also put into `*summary`, so that WriteSummary can still write the input's row
  // with its reason.
  if (run.OpenError() != 0) {
    *summary = {{FileOutcome::OpenFailed, run.OpenError()}, {}, false};
    return run.OpenFailure();
  }
  IdentifierTable direct;
  IdentifierCounting counting(CountingMode(top, run.Threads()), &direct);
  *summary = SummarizeSource(run.Source(), run.Threads(), &counting);
  if (top > 0 && summary->summarized) {
    *topCounts = MostFrequent(FinishCounting(&counting), top, run.Threads());
  }
  switch (summary->end.outcome) {
    case FileOutcome::Complete:
    // A failed open has already returned above, so only Complete is expected to reach this.
    case FileOutcome::OpenFailed: break;
    case FileOutcome::EndedAtNul: {
      Outcome outcome = run.OutcomeOf(ReportOutcome::EndedAtNul, 0);
      // OutcomeOf knows nothing of lines, so the NUL's line is worked out here, as SummaryOf does
      // it.
      outcome.nulLine = LinesOf(summary->counts) + 1;
      return outcome;
    }
    case FileOutcome::ReadFailed:
      return run.OutcomeOf(ReportOutcome::ReadFailed, summary->end.error);
  }
  // A complete summary goes through OutcomeOf as well, which turns it into Stopped if the caller
  // asked for that.
  return run.OutcomeOf(ReportOutcome::Complete, 0);
}

}  // namespace

Outcome Summarize(const Input& input, Summary* summary, const Options& options) {
  const api_detail::InputRun run(input, options);
  FileSummary file;
  std::vector<IdentifierCount> top;
  const Outcome outcome = SummarizeRun(run, options.top, &file, &top);
  *summary = SummaryOf(file.counts);
  // Set after the assignment above, which replaces the whole Summary and would wipe it.
  summary->top = std::move(top);
  return outcome;
}

Outcome api_detail::WriteSummary(InputRun* run, Report* out, const Options& options) {
  FileSummary summary;
  std::vector<IdentifierCount> top;
  const Outcome outcome = SummarizeRun(*run, options.top, &summary, &top);
  // A stopped run writes nothing, as its counts may cover only part of the input; failed opens and
  // reads do get their output, with the reason.
  if (outcome.status != Status::Stopped) {
    const std::string_view reason = FailureReason(summary.end.error);
    WriteOneSummary(out, options.format == Format::SummaryJsonLines, run->Name(), summary, reason,
                    options.top > 0 ? &top : nullptr);
  }
  return outcome;
}

}  // namespace tokscan
