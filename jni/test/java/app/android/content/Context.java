package android.content;

/** Desktop stand-in of the platform class, for the audio package's JVM tests. */
public class Context {}
