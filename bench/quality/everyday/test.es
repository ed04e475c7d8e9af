¿Dónde está la parada de autobús más cercana?
Quisiera dos kilos de patatas, por favor.
Mi hijo tiene mucha tos.
Estamos esperando al fontanero.
Hace mucho calor en esta habitación.
¿Vende sellos?
No sabía que estabas enfermo.
El restaurante cierra los lunes.
¿Puedo dejarle un mensaje?
Te recogeré en la estación.
Mi marido es taxista.
Las llaves están en la mesa de la cocina.
¿Cuántos años tienen tus hijos?
Ya hemos comido, gracias.
Necesito una habitación con vistas al mar.
¿Se puede beber el agua?
Estudia medicina en la universidad.
No puedo dormir por el ruido.
La película empieza a las nueve y media.
Cierra la ventana, por favor, hace frío.
¿Cuánto cuesta un billete al centro de la ciudad?
No tenemos sillas suficientes para todos.
Mi madre me llama todos los domingos.
Voy al mercado a comprar fruta.
Acaban de mudarse a un piso nuevo.
El médico me dio unas pastillas para el dolor.
¿Podría repetirlo, por favor?
No tengo hambre, comí mucho a mediodía.
Nos vemos en la cafetería al lado del banco.
El hotel está lleno este fin de semana.
Hay un problema con mi tarjeta de crédito.
Me duelen los pies después de la larga caminata.
¿Dónde están los servicios?
Ayer no vino a trabajar.
Quisiera hablar con el encargado.
Esta noche va a nevar.
Tenemos que comprar un regalo para tu padre.
Los niños están en el colegio hasta las tres.
Siento llegar tarde, había un tráfico horrible.
¿Podemos sentarnos fuera?
Mi maleta no ha llegado.
Este pan es de esta mañana.
No tengo cambio.
¿De qué andén sale el tren al aeropuerto?
Normalmente cenamos a las ocho.
No toques el horno, está caliente.
Mi hermana se casa en junio.
Nunca he comido un pescado tan bueno.
¿Podría llamarme un taxi?
El supermercado abre hasta las diez.
Me siento un poco mal.
En Navidad vamos a visitar a mis abuelos.
Después de medianoche ya no hay autobuses.
¿Qué tal tus vacaciones?
Me compré un vestido nuevo para la fiesta.
La impresora del trabajo está estropeada otra vez.
Tienes razón, me equivoqué.
¿Hay alguna farmacia abierta por la noche?
Tuvimos que esperar dos horas en el aeropuerto.
Vuelvo en cinco minutos.
Mi hija quiere ser médica.
El café de aquí es muy bueno.
¿Me lo puede enseñar en el mapa?
No fue culpa mía.
Quisiera una habitación individual para una noche.
Esta semana tenemos mucho trabajo.
El perro tiene que salir a pasear.
¿Tiene algo para el dolor de cabeza?
He quedado con mis amigos en el parque.
¿Cuánto tiempo llevas viviendo aquí?
Nuestra casa tiene un jardín pequeño.
Perdí la cartera en el tren.
Cocina muy bien.
¿Puedes bajar la música, por favor?
El té está demasiado caliente para beberlo.
Nos vamos el viernes por la mañana.
Tengo una reunión a las dos.
¿Qué tiempo hará mañana?
Mi vecina me ayudó con la compra.
No me gusta el frío.
¿Es este el camino correcto a la playa?
El niño se cayó de la bicicleta.
¿Me podría dar un vaso de agua?
No podemos salir por la lluvia.
Tengo muchas ganas de que llegue el verano.
Su habitación está lista.
El banco está al lado de la oficina de correos.
Tengo dos hermanos y una hermana.
Lleva una semana enfermo.
¿Te acordaste de comprar huevos?
Merece la pena visitar el museo.
El sábado hacemos una fiesta.
Este asiento está ocupado.
Se me olvidó el paraguas en casa.
¿Cada cuánto pasa el autobús?
Mi mujer no toma café.
¿Puedo ver la carta, por favor?
Las luces del salón no funcionan.
Me voy a la cama, estoy muy cansado.
Queremos alquilar un coche para una semana.
La dependienta fue muy amable.
No puedo abrir esta botella.
¿Qué hora es?
Llegará en el tren de la tarde.
Nuestro hijo empieza el colegio en septiembre.
Los huevos están en la nevera.
Me he cortado la mano.
¿Podría ayudarme con la maleta?
Subimos andando hasta lo alto de la colina.
Mi coche está en el taller.
No entiendo lo que quieres decir.
¿Hay un banco cerca del hotel?
No tienen hijos.
El vuelo a Madrid tiene retraso.
Te espero en la puerta.
¿Cuánto le debo?
Mi abuelo era agricultor.
Qué bien estar de nuevo en casa.
Tengo que cargar el teléfono.
Nos hemos perdido, ¿puede ayudarnos?
A los niños les encanta el helado.
Tengo un dolor de muelas horrible.
Siéntese, por favor.
Hoy hay huelga de trenes.
Quisiera pagar en efectivo.
¿Qué hiciste ayer por la tarde?
Se me han roto las gafas.
Deberíamos tomarnos un descanso.
La calle hace mucho ruido por la noche.
Soy alérgico a la penicilina.
¿Quieres venir con nosotros?
Las toallas están en el baño.
Los viernes trabaja desde casa.
No compré nada, todo era demasiado caro.
Es mucho camino para ir andando.
¿Me da una bolsa, por favor?
La piscina está cerrada por limpieza.
Te mandaré mi nueva dirección.
Estamos muy contentos con el piso.
¿Cómo se dice esto en español?
He olvidado su nombre.
El bebé lloró toda la noche.
Aquí no se puede aparcar.
¿Va a llover hoy?
Gracias por la velada tan agradable.
