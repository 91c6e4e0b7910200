// Feature script; its behaviour arrives with its feature. Until then it publishes nothing.
(function () {
  'use strict';
})();
