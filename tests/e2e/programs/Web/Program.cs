// A minimal API that asks itself for its route once: the handler runs on a
// thread of the web server, called by framework code only, while the main
// thread waits for the reply.
var builder = WebApplication.CreateSlimBuilder(args);
builder.Logging.ClearProviders();
builder.WebHost.UseUrls("http://127.0.0.1:0");
var app = builder.Build();
app.MapGet("/hello", (string who) => Greet(who)); // @map
app.StartAsync().Wait();
using var http = new HttpClient();
Console.WriteLine(http.GetStringAsync(app.Urls.First() + "/hello?who=ada").Result); // @request
app.StopAsync().Wait();

static string Greet(string who)
{
    string text = "hello " + who; // @greet
    return text;
}
