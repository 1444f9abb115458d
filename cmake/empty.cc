// Anchor source for the shared libraries; their code comes from the area archives.
