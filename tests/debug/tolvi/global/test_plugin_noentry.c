/* A shared library without the plug-in entry point. */
int testPluginSomethingElse(void) {
    return 7;
}
