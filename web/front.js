// The front page: the condense form sends the list file, the typed names, or the request
// for every PKL file of the run directory: only the one chosen, and directories get the closing '/'
// the program appends names to.
(function () {
  'use strict';
  var form = document.getElementById('condense');
  var list = document.getElementById('condense-list');
  var names = document.getElementById('condense-names');
  var all = document.getElementById('condense-all');

  function showPick() {
    var pick = form.querySelector('input[name=pick]:checked').value;
    list.hidden = list.disabled = pick !== 'list';
    names.hidden = names.disabled = pick !== 'names';
    all.disabled = pick !== 'all';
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
