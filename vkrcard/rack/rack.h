// A command on several cards at once (/cards LIST): one child process per
// card, each a single-card run of this same executable with that card's
// /index (or /serial) and +json, plus the user's options.  The parent
// shows their progress, reports each card as it ends, and ends with a
// table and the most serious status of any card.
#pragma once

#include <stdint.h>

#include "args/args.h"
#include "vkrcard/commands/commands.h"
#include "vkrcard/output/report.h"

// True when the command line gave /cards.
bool rack_requested(const SampleOption* pOption);

// Runs pCommand on the cards of /cards; returns the run's exit status,
// having printed every line through pReport (the document gets "runs",
// the children's documents).
int32_t rack_command(Report* pReport, const Command* pCommand, const SampleArgs* pArgs,
                     const SampleOption* pOption);

// The run's status from the cards' statuses: 0 when every card ended with
// 0, else the most serious, in this order: 5 interrupted, 3 failure,
// 4 refused, 1 differs.  Any other status counts as a failure.
int32_t rack_combine_status(int32_t soFar, int32_t card);
