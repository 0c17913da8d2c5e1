// The fixture's main script: marks the page as running.
document.getElementById('status').textContent = 'running';
document.body.dataset.loaded = 'yes';
