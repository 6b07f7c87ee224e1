// The front page: the condense form sends either the list file or the typed names (the
// program takes the list file when both are given), and directories get the closing '/'
// the program appends names to.
(function () {
  'use strict';
  var form = document.getElementById('condense');
  var list = document.getElementById('condense-list');
  var names = document.getElementById('condense-names');

  function showPick() {
    var byList = form.querySelector('input[name=pick]:checked').value === 'list';
    list.hidden = !byList;
    list.disabled = !byList;
    names.hidden = byList;
    names.disabled = byList;
  }
  Array.prototype.forEach.call(form.querySelectorAll('input[name=pick]'), function (radio) {
    radio.addEventListener('change', showPick);
  });
  showPick();

  function closeDirectories(formElement) {
    Array.prototype.forEach.call(formElement.querySelectorAll('input[name=queryDir], input[name=logFileDir]'),
      function (input) {
        var value = input.value.trim();
        if (value !== '' && value.charAt(value.length - 1) !== '/') input.value = value + '/';
      });
  }
  // The choice itself goes with the request as "pick", a name the program ignores.
  form.addEventListener('submit', function () { closeDirectories(form); });
  document.getElementById('expand').addEventListener('submit', function (event) {
    closeDirectories(event.target);
  });
})();
