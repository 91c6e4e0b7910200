// Lint for the front end: the client's ES modules and the self-contained page scripts.
import js from "@eslint/js";
import globals from "globals";

export default [
  {
    ignores: ["dist/js/native.js", "dist/js/socket.io.min.js", "dist/js/vendor/**"],
  },
  js.configs.recommended,
  { linterOptions: { reportUnusedDisableDirectives: "off" } },
  {
    files: ["web/client/**/*.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser },
    },
  },
  {
    files: ["dist/js/**/*.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "script",
      globals: { ...globals.browser },
    },
  },
  {
    rules: {
      "no-unused-vars": ["error", { args: "none", caughtErrors: "none" }],
      "no-empty": ["error", { allowEmptyCatch: true }],
      // The sanitizers match control characters and joiners on purpose.
      "no-control-regex": "off",
      "no-misleading-character-class": "off",
      "no-useless-escape": "off",
    },
  },
];
