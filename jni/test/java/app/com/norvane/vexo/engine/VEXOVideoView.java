package com.norvane.vexo.engine;

/** A render view handed to the engine as a global reference. */
public class VEXOVideoView {}
