// What the client already asks for but no feature provides yet, with what builds it. The wiring
// test fails on a hook called by name that no feature sets, on a request no server handler takes
// and on a server event no window listens to, unless it stands here; and on an entry here that
// has since been built, so that the list only ever shrinks.

export const NOT_BUILT_HOOKS = {};

// Requests the client sends that no server handler takes yet.
export const NOT_BUILT_REQUESTS = {};

// Server events that only other programs listen to.
export const NOT_FOR_WINDOWS = {
  'bench-message': 'the server benchmarks (bench/)',
};
