// What the page holds between events, in one place: the module, the names
// of its channel table, the files picked last and whether a run is going on.
export const page = {
  quartzup: null,
  channels: [],
  // The files chosen last, [{file, path}]: read only when they are converted,
  // so that no earlier pick can take their place.
  picked: [],
  // What each picked file is set for now, by its module's check: Map entry -> check.
  checks: new Map(),
  // The channel each picked file was last converted for, or refused for,
  // which Convert does not offer again: Map entry -> {channel, converted}.
  done: new Map(),
  pickCount: 0,
  busy: false,
  stopAsked: false,
  downloadUrl: null,
  // Whether a run's result is shown for this pick, which a check's answer
  // coming after it does not replace in the status line.
  ranSincePick: false,
  // The last batch's report, as the table draws it (batchReport).
  report: [],
};
