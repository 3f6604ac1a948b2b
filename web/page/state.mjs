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
  pickCount: 0,
  busy: false,
  stopAsked: false,
  downloadUrl: null,
};
