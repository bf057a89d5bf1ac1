// Sample host script: each strategy's own fields are shown, and required,
// only while that strategy is selected; saving hands the form to the host as
// one JSON object (field name to value).

function toggleBrevanOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var brevanOptions = document.getElementById('brevan_container');
    var brevanMenu = document.getElementById('brevan_side');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Brevan') {
            brevanOptions.classList.remove('hidden');
            brevanMenu.setAttribute('required', 'required');
        } else {
            brevanOptions.classList.add('hidden');
            brevanMenu.removeAttribute('required');
            brevanMenu.value = "";
        }
    });
}

function toggleQuilmetOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var quilmetOptions = document.getElementById('quilmet_container');
    var quilmetInput = document.getElementById('quilmet_target');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Quilmet') {
            quilmetOptions.classList.remove('hidden');
            quilmetInput.setAttribute('required', 'required');
        } else {
            quilmetOptions.classList.add('hidden');
            quilmetInput.removeAttribute('required');
            quilmetInput.value = "";
        }
    });
}

function toggleZentaroOptions() {
    var strategyDropdown = document.getElementById('option_menu_strategy');
    var zentaroOptions = document.getElementById('zentaro_center_container');
    var zentaroInput = document.getElementById('zentaro_center_input');

    strategyDropdown.addEventListener('change', function () {
        if (this.value === 'Zentaro') {
            zentaroOptions.classList.remove('hidden');
            zentaroInput.setAttribute('required', 'required');
        } else {
            zentaroOptions.classList.add('hidden');
            zentaroInput.removeAttribute('required');
            zentaroInput.value = "";
        }
    });
}

// The form as the host stores it: every submitted field, name to value.
function formToJson(form) {
    var data = {};
    new FormData(form).forEach(function (value, name) {
        data[name] = value;
    });
    return JSON.stringify(data);
}

function saveSettings(event) {
    event.preventDefault();
    var json = formToJson(event.target);
    document.getElementById('saved_settings').textContent = json;
    // A host that embeds the page receives the JSON through its bridge.
    if (window.host && typeof window.host.saveFormData === 'function') {
        window.host.saveFormData(json);
    }
}

document.addEventListener('DOMContentLoaded', function () {
    toggleBrevanOptions();
    toggleQuilmetOptions();
    toggleZentaroOptions();
    document.getElementById('settings_form').addEventListener('submit', saveSettings);
});
